#include "gui/Unit_history.h"

#include "base/myfuns.h"
#include "gui/flat_button_ui.h"
#include "gui/qt_text.h"
#include "gui/toast_ui.h"
#include "history/history_store.h"
#include "platform/shell.h"
#include "platform/utf8_path.h"
#include "settings/app_globals.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <exception>
#include <filesystem>

TForm_history* Form_history = nullptr;

namespace {

constexpr int kRowHeight = 28;
constexpr int kPictureSize = 24;
const QColor kFocusColour(255, 241, 197);

enum Column
{
    ColId,
    ColUrl,
    ColTitle,
    ColFolder,
    ColVisit,
    ColDelete,
    ColCopy,
    ColumnCount
};

QPixmap blankPicture()
{
    QPixmap pixmap(kPictureSize, kPictureSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap folderPicture()
{
    QPixmap pixmap = blankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(176, 124, 20), 1));
    QPainterPath back;
    back.moveTo(2.5, 6.5);
    back.lineTo(9.5, 6.5);
    back.lineTo(11.5, 8.5);
    back.lineTo(21.5, 8.5);
    back.lineTo(21.5, 19.5);
    back.lineTo(2.5, 19.5);
    back.closeSubpath();
    p.setBrush(QColor(240, 184, 60));
    p.drawPath(back);
    QPainterPath front;
    front.moveTo(2.5, 19.5);
    front.lineTo(5.5, 11.5);
    front.lineTo(22.5, 11.5);
    front.lineTo(21.5, 19.5);
    front.closeSubpath();
    p.setBrush(QColor(255, 214, 102));
    p.drawPath(front);
    return pixmap;
}

QPixmap deletePicture()
{
    QPixmap pixmap = blankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 54, 54));
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
    p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
    return pixmap;
}

QPixmap copyPicture()
{
    QPixmap pixmap = blankPicture();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(44, 104, 196);
    p.setPen(QPen(ink, 1.4));
    p.setBrush(QColor(222, 234, 252));
    p.drawRoundedRect(QRectF(4.5, 3.5, 11, 13), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(8.5, 7.5, 11, 13), 1.5, 1.5);
    p.setPen(QPen(ink, 1));
    for (double y : {11.5, 14.0, 16.5}) {
        p.drawLine(QPointF(11, y), QPointF(17, y));
    }
    return pixmap;
}

// Draws every cell of the list from the loaded page: the window owns the look of its rows.
class HistoryRowDelegate : public QStyledItemDelegate
{
public:
    HistoryRowDelegate(TForm_history* form, QTreeWidget* view)
        : QStyledItemDelegate(view), m_form(form), m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        const auto& page = m_form->loadedPage();
        const int row = index.row();
        if (row < 0 || row >= static_cast<int>(page.size())) {
            return;
        }
        const Tlistdata& record = page[static_cast<std::size_t>(row)];
        const QRect cell = option.rect;
        painter->save();
        // Qt makes the first row current when the list takes the focus; only the row the
        // user picked wears the focus colour.
        const bool picked = m_view->selectionModel()->isRowSelected(row, index.parent());
        painter->fillRect(cell, picked ? kFocusColour : QColor(Qt::white));
        painter->setFont(option.font);
        painter->setPen(QColor(Qt::black));

        switch (index.column()) {
        case ColId:
            drawText(painter, cell.adjusted(2, 0, -2, 0), record.id);
            break;
        case ColUrl:
            drawText(painter, cell.adjusted(2, 0, -2, 0), record.url);
            break;
        case ColTitle:
            drawText(painter, cell.adjusted(2, 0, -2, 0), record.title);
            break;
        case ColFolder:
            drawPicture(painter, cell, record.picon);
            break;
        case ColVisit:
            drawText(painter, cell.adjusted(10, 0, -10, 0), "访问");
            break;
        case ColDelete:
            drawPicture(painter, cell, record.delicon);
            break;
        case ColCopy:
            drawPicture(painter, cell, record.copyicon);
            break;
        default:
            break;
        }
        // The red line along the row's bottom edge; the cells together draw it across.
        painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), Qt::red);
        painter->restore();
    }

private:
    static void drawText(QPainter* painter, const QRect& area, const std::string& text)
    {
        // The stored text trimmed at its ends; blanks inside stay as they are. Line breaks and
        // tabs inside show as blanks, each as one, so the text stays on its line.
        QString line = qs(base::trim(text));
        for (QChar& c : line)
            if (c == u'\n' || c == u'\r' || c == u'\t')
                c = u' ';
        const QString shown =
            painter->fontMetrics().elidedText(line, Qt::ElideRight, std::max(area.width(), 0));
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    static void drawPicture(QPainter* painter, const QRect& cell, const QPixmap& picture)
    {
        const int top = cell.top() + (cell.height() - picture.height()) / 2;
        painter->drawPixmap(cell.left() + 12, top, picture);
    }

    TForm_history* m_form;
    QTreeWidget* m_view;
};

QPushButton* makeButton(QWidget* parent, const QString& caption, int x, int y)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, y, 75, 25);
    return button;
}

} // namespace

TForm_history::TForm_history(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form_history"));
    setWindowTitle(QStringLiteral("历史记录"));
    setFont(gui::tahomaFont(11));
    setFixedSize(1072, 652);
    ImageList1 = {folderPicture(), deletePicture(), copyPicture()};
    buildLayout();
    Form_history = this;
    FormCreate();
}

TForm_history::~TForm_history()
{
    m_stopIndex = true;
    if (m_indexBuild.joinable()) {
        m_indexBuild.join();
    }
    if (Form_history == this) {
        Form_history = nullptr;
    }
}

void TForm_history::buildLayout()
{
    ListView1 = new QTreeWidget(this);
    ListView1->setGeometry(8, 3, 1058, 610);
    ListView1->setColumnCount(ColumnCount);
    ListView1->setHeaderLabels({QStringLiteral("编号"), QStringLiteral("地址"),
                                QStringLiteral("名称"), QStringLiteral("目录"),
                                QStringLiteral("访问"), QStringLiteral("删除"),
                                QStringLiteral("复制")});
    ListView1->setRootIsDecorated(false);
    ListView1->setIndentation(0);
    ListView1->setUniformRowHeights(true);
    ListView1->setItemsExpandable(false);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setItemDelegate(new HistoryRowDelegate(this, ListView1));
    ListView1->viewport()->installEventFilter(this);
    // Repaint the old and the new focused row in their colours.
    connect(ListView1, &QTreeWidget::currentItemChanged, ListView1->viewport(),
            qOverload<>(&QWidget::update));
    connect(ListView1, &QTreeWidget::clicked, this, [this] { FlClick(m_pressX); });
    connect(ListView1, &QTreeWidget::doubleClicked, this, &TForm_history::FldbClick);

    Button1 = makeButton(this, QStringLiteral("首页"), 8, 618);
    Button2 = makeButton(this, QStringLiteral("上一页"), 85, 617);
    Button3 = makeButton(this, QStringLiteral("下一页"), 162, 617);
    Button4 = makeButton(this, QStringLiteral("尾页"), 239, 617);
    LabeledEdit1Label = new QLabel(QStringLiteral("关键词"), this);
    LabeledEdit1Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabeledEdit1Label->setGeometry(396, 620, 57, 21);
    LabeledEdit1 = new QLineEdit(this);
    LabeledEdit1->setGeometry(456, 620, 145, 21);
    LabeledEdit1Label->setBuddy(LabeledEdit1);
    Button6 = makeButton(this, QStringLiteral("查询"), 616, 617);
    StaticText1 = new QLabel(QStringLiteral("共有0条符合条件的记录"), this);
    StaticText1->setGeometry(711, 622, 145, 17);
    StaticText2 = new QLabel(QStringLiteral("0/0"), this);
    StaticText2->setGeometry(872, 622, 89, 17);
    Button5 = makeButton(this, QStringLiteral("刷新"), 991, 617);
    SearchIndexProgress = new QLabel(this);
    SearchIndexProgress->setGeometry(318, 622, 76, 17);
    SearchIndexProgress->hide();

    connect(Button1, &QPushButton::clicked, this, &TForm_history::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm_history::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm_history::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm_history::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm_history::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm_history::Button6Click);
    connect(LabeledEdit1, &QLineEdit::returnPressed, this, &TForm_history::LabeledEdit1KeyPress);
}

void TForm_history::FormCreate()
{
    const int widths[ColumnCount] = {50, 0, 500, 50, 50, 50, 50};
    int rest = ListView1->width() - 4;
    for (int c = 0; c < ColumnCount; ++c) {
        rest -= widths[c];
    }
    for (int c = 0; c < ColumnCount; ++c) {
        ListView1->setColumnWidth(c, c == ColUrl ? rest : widths[c]);
    }
    PageIndex = 0;
    PageSize = 20;
}

void TForm_history::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // A restore from the minimised state is no new showing of the window.
    if (!e->spontaneous()) {
        getlist();
    }
}

void TForm_history::getlist()
{
    // A store held by another program is told at once, never waited for with the window
    // frozen.
    using history::kBriefLockWait;
    try {
        EnsureHistoryTable(HistoryDbFile, kBriefLockWait);
        startSearchIndex();
        const std::string keyword = LabeledEdit1->text().toStdString();
        history::HistoryPage page = history::readPage(HistoryDbFile, keyword, PageIndex, PageSize,
                                                      m_cursor, kBriefLockWait);
        m_cursor = page.cursor;
        MatchCount = page.matchCount;
        StaticText1->setText(QStringLiteral("共有%1条符合条件的记录").arg(MatchCount));
        PageCount = (MatchCount + PageSize - 1) / PageSize;
        StaticText2->setText(QStringLiteral("当前%1页/共%2页").arg(PageIndex + 1).arg(PageCount));
        setbutton();

        ListView1->clear();
        m_page.clear();
        for (auto& row : page.rows) {
            m_page.push_back({std::move(row.id),
                              std::move(row.url),
                              std::move(row.title),
                              std::move(row.path),
                              {},
                              ImageList1[0],
                              ImageList1[1],
                              ImageList1[2]});
        }
        for (const auto& record : m_page) {
            // The cells are drawn from the record; the texts serve accessibility.
            auto* item = new QTreeWidgetItem(ListView1);
            item->setText(ColId, qs(record.id));
            item->setText(ColUrl, qs(record.url));
            item->setText(ColTitle, qs(record.title));
            item->setText(ColVisit, QStringLiteral("访问"));
        }
    } catch (const std::exception& e) {
        showError(e);
    }
}

// An older store's rows are taken into the search index once, the first time the window
// opens it; a build cut short (the program closed) goes on at the next opening.
void TForm_history::startSearchIndex()
{
    if (m_indexBuild.joinable()) {
        if (!m_indexDone) {
            return;
        }
        m_indexBuild.join();
    }
    if (!history::searchIndexPending(HistoryDbFile)) {
        return;
    }
    m_indexDone = false;
    showSearchIndexProgress({0, 0});
    m_indexBuild = std::thread([this, file = HistoryDbFile] {
        try {
            // A store held long by another program ends the build (and the program's exit
            // never waits for it); the next opening goes on with it.
            history::fillSearchIndex(
                file,
                [this](const history::IndexProgress& progress) {
                    QMetaObject::invokeMethod(
                        this, [this, progress] { showSearchIndexProgress(progress); },
                        Qt::QueuedConnection);
                    return !m_stopIndex;
                },
                history::kBriefLockWait);
        } catch (const std::exception&) {
            // The keyword search goes on through LIKE meanwhile.
        }
        m_indexDone = true;
        QMetaObject::invokeMethod(
            this, [this] { endSearchIndex(); }, Qt::QueuedConnection);
    });
}

void TForm_history::showSearchIndexProgress(const history::IndexProgress& progress)
{
    if (m_indexDone) {
        return;
    }
    const std::int64_t percent = progress.total > 0 ? progress.done * 100 / progress.total : 0;
    SearchIndexProgress->setText(QStringLiteral("建立索引 %1%").arg(percent));
    SearchIndexProgress->show();
}

void TForm_history::endSearchIndex()
{
    SearchIndexProgress->hide();
}

void TForm_history::setbutton()
{
    const bool back = PageIndex > 0;
    const bool forward = PageCount > 1 && PageIndex + 1 < PageCount;
    Button1->setEnabled(back);
    Button2->setEnabled(back);
    Button3->setEnabled(forward);
    Button4->setEnabled(forward);
}

void TForm_history::mydel(const std::string& id)
{
    try {
        EnsureHistoryTable(HistoryDbFile, history::kBriefLockWait);
        DeleteHistoryRow(HistoryDbFile, id, history::kBriefLockWait);
    } catch (const std::exception& e) {
        showError(e);
        return;
    }
    getlist();
}

void TForm_history::Button1Click()
{
    PageIndex = 0;
    getlist();
}

void TForm_history::Button2Click()
{
    if (PageIndex > 0) {
        PageIndex = PageIndex - 1;
        getlist();
    }
}

void TForm_history::Button3Click()
{
    PageIndex = PageIndex + 1;
    getlist();
}

void TForm_history::Button4Click()
{
    PageIndex = PageCount - 1;
    getlist();
}

void TForm_history::Button5Click()
{
    PageIndex = 0;
    getlist();
}

void TForm_history::Button6Click()
{
    PageIndex = 0;
    getlist();
}

void TForm_history::LabeledEdit1KeyPress()
{
    Button6Click();
}

int TForm_history::columnAt(const std::vector<int>& widths, int x)
{
    int left = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        const int right = left + widths[c];
        if (x > left && x < right) {
            return static_cast<int>(c);
        }
        left = right;
    }
    return -1;
}

std::vector<int> TForm_history::columnWidths() const
{
    std::vector<int> widths;
    for (int c = 0; c < ColumnCount; ++c) {
        widths.push_back(ListView1->columnWidth(c));
    }
    return widths;
}

const Tlistdata* TForm_history::selectedRecord() const
{
    const auto rows = ListView1->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return nullptr;
    }
    const int row = rows.first().row();
    if (row < 0 || row >= static_cast<int>(m_page.size())) {
        return nullptr;
    }
    return &m_page[static_cast<std::size_t>(row)];
}

bool TForm_history::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ListView1->viewport() && e->type() == QEvent::MouseButtonPress) {
        // Positions count from the list's left edge, also when it is scrolled sideways.
        m_pressX =
            static_cast<QMouseEvent*>(e)->position().toPoint().x() + ListView1->header()->offset();
    }
    return QWidget::eventFilter(watched, e);
}

void TForm_history::FlClick(int x)
{
    const Tlistdata* record = selectedRecord();
    if (record == nullptr) {
        return;
    }
    // Copies: a deletion reloads the page the record lives in.
    const std::string id = record->id;
    const std::string url = record->url;
    const std::string path = record->path;
    switch (columnAt(columnWidths(), x)) {
    case ColFolder:
        openFolder(path);
        break;
    case ColVisit:
        OpenWithShell(url);
        break;
    case ColDelete:
        if (QMessageBox::question(
                this, QStringLiteral("友情提示"), QStringLiteral("确认要删除这条数据吗"),
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok) {
            mydel(id);
        }
        break;
    case ColCopy:
        QGuiApplication::clipboard()->setText(qs(url));
        ShowToast(QStringLiteral("复制成功"), 0, this);
        break;
    default:
        break;
    }
}

void TForm_history::FldbClick()
{
    if (const Tlistdata* record = selectedRecord()) {
        openFolder(record->path);
    }
}

// A folder deleted or moved since the download is reported instead of doing nothing.
void TForm_history::openFolder(const std::string& path)
{
    if (!std::filesystem::is_directory(platform::pathFromUtf8(path))) {
        ShowToast(QStringLiteral("目录不存在"), 0, this);
        return;
    }
    platform::openFolderInFileManager(path);
}

void TForm_history::showError(const std::exception& e)
{
    QMessageBox::critical(this, QApplication::applicationDisplayName(), qs(e.what()));
}
