/*
 * Draws the updater's window and runs it. FormCreate ends a running downloader, fetches the list
 * and fills the table; the upgrade button then takes a copy of that list through upgradeFile row
 * by row and starts the downloader again. Transfers pump events from their idle hook, so a click
 * or a close can arrive in the middle of one: m_busy turns a second fetch or upgrade away, and
 * m_closing asks the running transfer to stop. The transfer hooks feed m_progress, and its results
 * go to the two bars, the texts laid over them and the status line.
 */
#include "updater/Unit1.h"

#include "base/program_files.h"
#include "base/window_fit.h"
#include "platform/exit_deadline.h"
#include "platform/file_version.h"
#include "platform/machine_id.h"
#include "platform/process.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLinearGradient>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>

#include <algorithm>

using namespace updater;

namespace {

constexpr int kRowHeight = 24;
// Progress bars run on a fixed scale, so 64-bit byte counts fit their int range.
constexpr int kBarScale = 10000;
// A closed window ends the updater at the latest this long after the request.
constexpr int kCloseDeadlineMs = 2500;

// Without the list the window can only lead back: the notice says how.
constexpr const char* kNoListText = "可能是网络错误,请检查网络\n点击“打开软件”返回主程序";

// The light copy lies beneath the dark one and one pixel lower, so it shows as a bright edge that
// keeps the text readable on both the filled and the empty part of a bar.
const QColor kProgressTextLight(143, 255, 117);
const QColor kProgressTextDark(13, 69, 0);
const QColor kFocusRow(255, 241, 197);
const QColor kRowLine(242, 242, 242);

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Qt takes the first family that is installed, so the later names are fallbacks. The size is in
// pixels because the window is laid out in fixed pixel coordinates.
QFont tahoma(int pixelSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("sans-serif")});
    font.setPixelSize(pixelSize);
    return font;
}

QFont pointFont(int points)
{
    // The 11 has no effect on the result: a QFont holds either a pixel or a point size, and
    // setPointSize replaces the former.
    QFont font = tahoma(11);
    font.setPointSize(points);
    return font;
}

// Maps a byte count to 0..kBarScale. An unknown or zero whole gives 0, so the bar stays empty
// instead of dividing by zero. Example: 1,500,000 of 6,000,000 bytes is 0.25 * 10000 = 2500.
int barPosition(std::int64_t part, std::int64_t whole)
{
    if (whole <= 0 || part <= 0)
        return 0;
    // The cap comes before the cast: more bytes than announced stop at 10000, and a double beyond
    // the int range, whose conversion is undefined, never reaches it.
    return static_cast<int>(std::min<double>(
        static_cast<double>(part) / static_cast<double>(whole) * kBarScale, kBarScale));
}

// The parent owns the label. No layout manages it, so adjustSize is what gives it room for its
// text.
QLabel* staticText(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The picture at the left: the program's sign on the updater's blue.
QPixmap sidePicture(const QSize& size)
{
    // A new QPixmap has undefined content; the gradient fill below covers its whole area before
    // anything else is drawn.
    QPixmap picture(size);
    QPainter p(&picture);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, QColor(30, 159, 255));
    fill.setColorAt(1, QColor(13, 82, 160));
    p.fillRect(picture.rect(), fill);
    // If the resource cannot be loaded the pixmap is null, and the picture is drawn without its
    // icon.
    const QPixmap icon(QStringLiteral(":/update/app_icon.png"));
    if (!icon.isNull())
        p.drawPixmap((size.width() - 56) / 2, 28,
                     icon.scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    p.setPen(Qt::white);
    QFont title = tahoma(15);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(0, 96, size.width(), 24), Qt::AlignCenter, QStringLiteral("Vidharbor"));
    p.setFont(tahoma(13));
    p.drawText(QRect(0, 122, size.width(), 22), Qt::AlignCenter, QStringLiteral("在线升级"));
    // An upward arrow: the installation moves to the newest files.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    const int cx = size.width() / 2;
    // At the width of 114 that createControls uses, cx is 57: the tip is at (57, 170), the head
    // spans 35 to 79 at y 196, and the shaft runs from 48 to 66 down to y 236.
    const QPolygon arrow({{cx, 170},
                          {cx + 22, 196},
                          {cx + 9, 196},
                          {cx + 9, 236},
                          {cx - 9, 236},
                          {cx - 9, 196},
                          {cx - 22, 196}});
    p.drawPolygon(arrow);
    return picture;
}

// One paragraph broken into lines no wider than `width` by the text layout: at blanks and
// between Chinese characters, inside a word only when the word alone is wider.
QStringList laidOutLines(const QString& paragraph, const QFont& font, int width)
{
    QStringList lines;
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // createLine hands out the next unplaced line and an invalid one when the text is used up. The
    // width must be set before textLength is read, since it decides where the line ends.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << paragraph.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // At least one entry is guaranteed, because wrappedLines calls takeLast on the result.
    if (lines.isEmpty())
        lines << QString();
    return lines;
}

// The pieces of a paragraph after which a line may end by preference: the separators of a
// list of names ("、", "：") and blanks.
QStringList listPieces(const QString& paragraph)
{
    // A separator stays at the end of its piece, so a line never starts with one. Example:
    // "升级失败：a.dll（未签名）、b.exe" gives "升级失败：", "a.dll（未签名）、" and "b.exe". An empty paragraph gives
    // one empty piece.
    QStringList pieces;
    QString piece;
    for (const QChar c : paragraph) {
        piece += c;
        if (c == u'、' || c == u'：' || c == u' ') {
            pieces << piece;
            piece.clear();
        }
    }
    if (!piece.isEmpty() || pieces.isEmpty())
        pieces << piece;
    return pieces;
}

// The text broken into lines no wider than `width`, each name of a list kept whole on its
// line where it fits. Beyond `maxLines` the last line ends in an ellipsis.
QStringList wrappedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    // Fills lines greedily: `current` is the line still open, and a piece joins it while the sum
    // fits. The width is measured before trimming, so a trailing blank counts.
    const QFontMetrics metrics(font);
    QStringList lines;
    for (const QString& paragraph : text.split(u'\n')) {
        QString current;
        for (const QString& piece : listPieces(paragraph)) {
            if (metrics.horizontalAdvance(current + piece) <= width) {
                current += piece;
                continue;
            }
            if (!current.isEmpty())
                lines << current.trimmed();
            // The piece starts a new line. If it fits there, it comes back as one part; a wider
            // one is cut by the layout. The last part stays open in `current`, so the following
            // piece can still join it.
            QStringList parts = laidOutLines(piece, font, width);
            current = parts.takeLast();
            for (const QString& part : parts)
                lines << part.trimmed();
        }
        lines << current.trimmed();
    }
    if (lines.size() > maxLines) {
        const QString last = lines.mid(maxLines - 1).join(QString());
        lines = lines.mid(0, maxLines - 1);
        lines << metrics.elidedText(last, Qt::ElideRight, width);
    }
    return lines;
}

// Hands the painting of the table's cells to the form, which knows the focused row. It is created
// as a child of ListView1 and does not own the form it points to.
class RowDrawer : public QStyledItemDelegate
{
public:
    RowDrawer(const TForm1* form, QObject* parent) : QStyledItemDelegate(parent), m_form(form) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        m_form->ListView1AdvancedCustomDrawItem(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width still follows the content; the height is fixed, which fits the uniform row
        // heights set on the view.
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }

private:
    const TForm1* m_form;
};

} // namespace

// Both labels are children of the given widget, which deletes them, so this object must not be
// used after that widget is gone. They let mouse events through and have no background, so the bar
// beneath stays visible.
ShadowText::ShadowText(QWidget* parent, const QFont& font, bool captionShadow)
    : m_light(new QLabel(parent)), m_dark(new QLabel(parent)), m_captionShadow(captionShadow)
{
    for (QLabel* label : {m_light, m_dark}) {
        label->setFont(font);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setAttribute(Qt::WA_TranslucentBackground);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         label == m_light ? kProgressTextLight : kProgressTextDark);
        label->setPalette(palette);
    }
    m_dark->raise(); // the dark copy lies on top
}

void ShadowText::setText(const QString& text)
{
    m_light->setText(text);
    m_dark->setText(text);
    // A new text has another width, so it is placed again with the last x; without this a centred
    // percentage would drift as its digits change.
    place(m_x);
}

QString ShadowText::text() const
{
    return m_dark->text();
}

// Keeps x for later setText calls, then sizes both labels to their text before measuring them. A
// percentage label 40 wide on a bar of 389 goes to (389 - 40) / 2 = 174; one 19 high on a bar of
// 16 gets top -3 / 2 = -1.
void ShadowText::place(int x)
{
    m_x = x;
    const QWidget* bar = m_light->parentWidget();
    m_light->adjustSize();
    m_dark->adjustSize();
    // Whole pixels, halves rounded toward zero.
    const int left = x >= 0 ? x : (bar->width() - m_light->width()) / 2;
    const int top = (bar->height() - m_light->height()) / 2;
    m_light->move(left, top);
    m_dark->move(m_captionShadow ? left : left - 1, top - 1);
}

// The order matters: the font is set first so that the child widgets inherit it, the bars must
// exist before texts are laid over them, and the position needs the final size. The size is fixed
// because the controls use absolute coordinates. The window flags leave a title and a close
// button, without minimise or maximise.
TForm1::TForm1(const std::string& appDir, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_appDir(appDir), m_settings(base::loadServiceSettings(appDir + base::kServiceIniName))
{
    // The pictures live in this static library: make sure they are linked in.
    Q_INIT_RESOURCE(update);
    setWindowTitle(QStringLiteral("Vidharbor在线升级程序"));
    setFont(tahoma(11));
    setFixedSize(535, 328);
    setAutoFillBackground(true);
    createControls();
    createProgressTexts();
    placeOnScreen();
}

TForm1::~TForm1() = default;

// Centred in the available area of the primary screen, and wholly inside it.
void TForm1::placeOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen there is nothing to centre on, and the window keeps its default position.
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    QRect outer(QPoint(), frameGeometry().size());
    outer.moveCenter(area.center());
    const base::ScreenPoint place =
        base::fitInside({outer.x(), outer.y()}, outer.width(), outer.height(),
                        {area.x(), area.y(), area.width(), area.height()});
    move(place.x, place.y);
}

bool updater::installChineseTranslations(QCoreApplication& app)
{
    // The default locale is set before the translation is looked for, so it stays Chinese even
    // when the function returns false. The application owns the translator, which has to outlive
    // the texts it serves.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(&app);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

// Builds the controls with fixed coordinates; those inside GroupBox1 are relative to the box. Qt's
// parent ownership deletes them with the form, so the pointers in the header are plain.
void TForm1::createControls()
{
    Image1 = new QLabel(this);
    Image1->setGeometry(8, 9, 114, 278);
    Image1->setPixmap(sidePicture(Image1->size()));

    GroupBox1 = new QGroupBox(QStringLiteral("需要升级的文件列表"), this);
    GroupBox1->setGeometry(128, 8, 399, 279);

    m_model = new QStandardItemModel(0, 4, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("文件名"),
                                        QStringLiteral("大小"), QStringLiteral("更新时间")});
    ListView1 = new QTreeView(GroupBox1);
    ListView1->setGeometry(6, 16, 389, 223);
    ListView1->setModel(m_model);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setIndentation(0);
    ListView1->setUniformRowHeights(true);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setItemDelegate(new RowDrawer(this, ListView1));
    // The last column would otherwise stretch and override the width set below.
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionsMovable(false);
    // 389 - 50 - 100 - 80 - 4 = 155, so the four columns together take 385 pixels, four less than
    // the view.
    const int rest = ListView1->width() - 50 - 100 - 80 - 4;
    const int widths[] = {50, 100, 80, rest};
    for (int c = 0; c < 4; ++c)
        ListView1->setColumnWidth(c, widths[c]);
    // A change of the focused row repaints both rows.
    connect(ListView1->selectionModel(), &QItemSelectionModel::currentChanged, ListView1,
            [this] { ListView1->viewport()->update(); });

    // This label lies over the lower right corner of the table, which reaches down to y 239. It
    // therefore needs its own white background and has to be raised above the table.
    st_allsize = new QLabel(QStringLiteral("文件共：00.00MB"), GroupBox1);
    st_allsize->setGeometry(242, 221, 149, 17);
    st_allsize->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    st_allsize->setAutoFillBackground(true);
    QPalette white = st_allsize->palette();
    white.setColor(QPalette::Window, Qt::white);
    st_allsize->setPalette(white);
    st_allsize->raise();

    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setGeometry(6, 241, 389, 16);
    ProgressBar2 = new QProgressBar(GroupBox1);
    ProgressBar2->setGeometry(5, 259, 389, 16);
    for (QProgressBar* bar : {ProgressBar1, ProgressBar2}) {
        bar->setRange(0, kBarScale);
        bar->setValue(0);
        // The built-in text is off because the ShadowText objects draw caption and percentage
        // themselves.
        bar->setTextVisible(false);
    }

    CnButton1 = new QPushButton(QStringLiteral("一键升级"), this);
    CnButton1->setGeometry(425, 292, 103, 31);
    CnButton1->setCursor(Qt::PointingHandCursor);
    CnButton1->setFlat(true);
    CnButton1->setStyleSheet(
        QStringLiteral("QPushButton { background-color: rgb(30,159,255); color: white; "
                       "border: none; }"
                       "QPushButton:hover { background-color: rgb(64,174,255); }"
                       "QPushButton:pressed { background-color: rgb(20,130,215); }"
                       "QPushButton:disabled { background-color: rgb(120,194,255); }"));
    connect(CnButton1, &QPushButton::clicked, this, &TForm1::CnButton1Click);

    Static_status1 = staticText(this, QStringLiteral("已下载"), 7, 300);
    st_st1_va = staticText(this, QStringLiteral("00.00M"), 47, 300);
    Static_status2 = staticText(this, QStringLiteral("预计还需"), 111, 300);
    st_st2_va = staticText(this, QStringLiteral("00.00 秒"), 164, 300);
    Static_status3 = staticText(this, QStringLiteral("总用时"), 263, 300);
    st_st3_va = staticText(this, QStringLiteral("0 秒"), 306, 300);
    // A button on the teal face of the program's buttons, beside "一键升级" and centred on
    // the status line: as grey text it looked like a disabled control.
    StaticText1 = new QPushButton(QStringLiteral("打开软件"), this);
    StaticText1->setGeometry(367, 296, 54, 24);
    StaticText1->setCursor(Qt::PointingHandCursor);
    StaticText1->setFlat(true);
    StaticText1->setStyleSheet(
        QStringLiteral("QPushButton { background-color: rgb(0,150,136); color: white; "
                       "border: none; }"
                       "QPushButton:hover { background-color: rgb(0,172,156); }"
                       "QPushButton:pressed { background-color: rgb(0,121,110); }"));
    connect(StaticText1, &QPushButton::clicked, this, &TForm1::StaticText1Click);

    // The notice panel stays hidden until laymsg sizes and shows it. Its font must match the one
    // GetWidthText measures with, or the panel width would be wrong.
    mypan = new QLabel(this);
    mypan->setAlignment(Qt::AlignCenter);
    mypan->setFont(pointFont(10));
    mypan->setAutoFillBackground(true);
    QPalette green = mypan->palette();
    green.setColor(QPalette::Window, QColor(18, 62, 26));
    green.setColor(QPalette::WindowText, Qt::white);
    mypan->setPalette(green);
    mypan->resize(100, 40);
    mypan->hide();

    // One tick a second; the timer is started by laymsg and stopped by TimermsgTimer.
    Timermsg = new QTimer(this);
    Timermsg->setInterval(1000);
    connect(Timermsg, &QTimer::timeout, this, &TForm1::TimermsgTimer);
}

// The captions are pinned at x 6. The percentages are never placed explicitly, so they keep the
// initial x of -1 and are centred on their bar.
void TForm1::createProgressTexts()
{
    m_caption1 = std::make_unique<ShadowText>(ProgressBar1, pointFont(8), true);
    m_caption1->setText(QStringLiteral("当前进度"));
    m_caption1->place(6);
    m_percent1 = std::make_unique<ShadowText>(ProgressBar1, pointFont(10), false);
    m_percent1->setText(QStringLiteral("0.00%"));
    m_caption2 = std::make_unique<ShadowText>(ProgressBar2, pointFont(8), true);
    m_caption2->setText(QStringLiteral("总进度"));
    m_caption2->place(6);
    m_percent2 = std::make_unique<ShadowText>(ProgressBar2, pointFont(10), false);
    m_percent2->setText(QStringLiteral("0.00%"));
}

// The machine id must be known before getinfo, which puts it into the list's address.
void TForm1::FormCreate()
{
    endDownloaders();
    m_machineId = platform::machineId();
    getinfo();
}

void TForm1::endDownloaders()
{
    // Only this installation's downloader, and only the user's own processes.
    platform::endProcessesByPath(m_appDir + base::kDownloaderFileName);
}

// Fetches the list and waits for it while the idle hook keeps the window alive. m_busy is set
// before the fetch because that hook can deliver another click or a close, and closeEvent needs it
// to know that something is running.
void TForm1::getinfo()
{
    if (m_busy)
        return;
    endDownloaders();
    m_busy = true;
    CnButton1->setEnabled(false);
    const std::string body = fetchFileList(
        fileListUrl(m_settings, m_machineId), [] { QCoreApplication::processEvents(); },
        [this] { return m_closing; });
    m_busy = false;
    // The window is closed, so the controls are left alone and no message box is opened. m_closing
    // is not cleared again.
    if (m_closing)
        return;
    CnButton1->setEnabled(true);
    const std::optional<FileList> list = buildFileList(
        body, m_appDir, [](const std::string& path) { return platform::fileVersionText(path); });
    // A failed fetch gives an empty body and so no list. An answer without any outdated file is a
    // list with zero rows instead, which clears the table and shows no message.
    if (!list) {
        QMessageBox::information(this, windowTitle(), QString::fromUtf8(kNoListText));
        return;
    }
    fillList(*list);
}

// Keeps the rows for the upgrade and the total as the measure of the overall bar. removeRows
// leaves the header labels in place, and the four texts must follow the order of those headers.
// The model takes ownership of the items.
void TForm1::fillList(const FileList& list)
{
    m_model->removeRows(0, m_model->rowCount());
    m_list = list.rows;
    m_total = list.total;
    for (const Tlistdata& row : m_list) {
        QList<QStandardItem*> items;
        for (const std::string* text : {&row.nob, &row.filename, &row.size1, &row.uptime})
            items.append(new QStandardItem(qs(*text)));
        m_model->appendRow(items);
    }
    ProgressBar2->setValue(0);
    st_allsize->setText(QStringLiteral("文件共：") + qs(FormatSize(m_total)));
}

// Upgrades the listed files one after another. A failed file is recorded and the loop goes on to
// the next, so one bad file does not hold up the others. The names and short reasons go into the
// notice, the full reasons into m_reasons.
void TForm1::CnButton1Click()
{
    if (m_busy)
        return;
    // No fetched file could be verified: fetch none, and say why instead of a failed check.
    if (m_settings.PublisherKey.empty()) {
        laymsg(QString::fromUtf8(base::kNoPublisherKeyText), 5);
        return;
    }
    m_busy = true;
    CnButton1->setEnabled(false);
    CnButton1->setText(QStringLiteral("正在升级"));
    // Must come before the first hook fires, since the elapsed time and the sums are counted from
    // here.
    m_progress.start(m_total, nowSeconds());
    m_failed.clear();
    m_reasons.clear();

    // The hooks capture this form and are called while upgradeFile runs. onIdle is what lets
    // closeEvent happen during a transfer, and cancelRequested is how the transfer learns of it.
    TransferHooks hooks;
    hooks.onBegin = [this](std::int64_t announced) { idhttp_beginwork(announced); };
    hooks.onProgress = [this](std::int64_t count) { idhttp_onwork(count); };
    hooks.onEnd = [this] { idhttp_endwork(); };
    hooks.onIdle = [] { QCoreApplication::processEvents(); };
    hooks.cancelRequested = [this] { return m_closing; };
    // A copy: the loop runs over the list as it was when the button was pressed.
    const std::vector<Tlistdata> rows = m_list;
    for (const Tlistdata& row : rows) {
        if (m_closing)
            break;
        const Outcome outcome = upgradeFile(row, m_appDir, m_settings, hooks);
        // Called for failed files too: the bytes they did receive stay in the overall sum, and a
        // file refused before its transfer adds 0.
        m_progress.endFile();
        if (!outcome.ok) {
            m_failed.push_back({row.tofilename, outcome.failure});
            m_reasons.push_back(row.tofilename + ": " + outcome.error);
        }
    }
    m_busy = false;
    // After a close there is no notice and the downloader is not started.
    if (m_closing)
        return;
    CnButton1->setEnabled(true);
    CnButton1->setText(QStringLiteral("开始升级"));
    laymsg(qs(upgradeNotice(m_failed)), 5);
    // Runs after failures as well, so the user gets the downloader back either way.
    startDownloader();
}

// A successful start shows nothing and leaves this window open; a failed one gives a notice for
// three seconds.
void TForm1::StaticText1Click()
{
    if (!startDownloader())
        laymsg(QStringLiteral("主程序启动失败,请确认主程序文件存在"), 3);
}

bool TForm1::startDownloader()
{
    return platform::startDetached(m_appDir + base::kDownloaderFileName, {}, m_appDir);
}

void TForm1::idhttp_beginwork(std::int64_t announced)
{
    m_progress.beginFile(announced);
    ProgressBar1->setValue(0);
    m_percent1->setText(qs(percentText(0, announced)));
}

// `count` is what this file has received so far, not the size of the newest block. The optional
// texts are missing until a full second and some bytes have passed; the labels then keep what they
// show.
void TForm1::idhttp_onwork(std::int64_t count)
{
    const UpgradeProgress::Work work = m_progress.work(count, nowSeconds());
    m_percent1->setText(qs(work.filePercent));
    ProgressBar1->setValue(barPosition(count, m_progress.length()));
    if (work.received)
        setStatus(st_st1_va, qs(*work.received));
    if (work.remaining)
        setStatus(st_st2_va, qs(*work.remaining));
    if (work.elapsed)
        setStatus(st_st3_va, qs(*work.elapsed));
    ProgressBar2->setValue(barPosition(work.overallDone, m_progress.total()));
    m_percent2->setText(qs(work.overallPercent));
}

void TForm1::idhttp_endwork()
{
    // Without an announced length the bar had nothing to measure against until now.
    if (m_progress.length() == 0) {
        ProgressBar1->setValue(kBarScale);
        m_percent1->setText(QStringLiteral("100.00%"));
    }
}

void TForm1::setStatus(QLabel* value, const QString& text)
{
    value->setText(text);
    // The labels are outside any layout, so a longer text would be cut off at the old width.
    value->adjustSize();
}

// Paints one cell. The view shares the painter between cells, hence the save and restore.
void TForm1::ListView1AdvancedCustomDrawItem(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    painter->save();
    // The row is compared, not the index, so all four cells of the focused row get the colour. The
    // selection state plays no part.
    const bool focused =
        ListView1->currentIndex().isValid() && ListView1->currentIndex().row() == index.row();
    painter->fillRect(option.rect, focused ? kFocusRow : QColor(Qt::white));
    const QRect label = option.rect.adjusted(4, 0, -2, 0);
    const QString text = index.data().toString().trimmed();
    painter->setPen(option.palette.color(QPalette::Text));
    painter->setFont(option.font);
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, label.width()));
    // The line takes the lowest pixel row of the cell; adjoining cells join it into one rule
    // across the table.
    painter->setPen(kRowLine);
    painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(),
                      option.rect.bottom());
    painter->restore();
}

// Uses the same 10-point font that createControls gives to mypan; the two must be changed
// together.
int TForm1::GetWidthText(const QString& text) const
{
    return QFontMetrics(pointFont(10)).horizontalAdvance(text);
}

void TForm1::laymsg(const QString& text, int seconds)
{
    // A notice wider than the window (many failed files) is wrapped onto more lines and the
    // panel grows, centred as before, so that every name stays readable.
    const QFontMetrics metrics(mypan->font());
    const int padding = 16;
    // The window's height less margins and padding, in lines: with a line spacing of 16 it is (328
    // - 32) / 16 = 18. At least one line remains, as wrappedLines requires.
    const int maxLines = std::max(1, (height() - 16 - padding) / metrics.lineSpacing());
    const QStringList lines = wrappedLines(text, mypan->font(), width() - 16 - 20, maxLines);
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, GetWidthText(line));
    // Lines are at most 535 - 36 = 499 wide, so the panel takes up to 519 pixels and leaves 8 on
    // either side.
    const int panelWidth = widest + 20;
    // One line of 16 gives 32 and is raised to 40; three lines give 48 + 16 = 64.
    const int panelHeight =
        std::max(40, static_cast<int>(lines.size()) * metrics.lineSpacing() + padding);
    mypan->setText(lines.join(u'\n'));
    // The tooltip carries the whole text, including what an ellipsis cut off.
    mypan->setToolTip(text);
    mypan->setGeometry((width() - panelWidth) / 2, (height() - panelHeight + 1) / 2, panelWidth,
                       panelHeight);
    mypan->show();
    mypan->raise();
    // Zero or a negative time means two seconds. Starting a running timer restarts it, so a new
    // notice gets its full time even when it replaces another.
    m_countdown = seconds > 0 ? seconds : 2;
    Timermsg->start();
}

// With laymsg(text, 5) the count goes 5, 4, 3, 2, 1, 0 and the panel disappears at the fifth tick.
void TForm1::TimermsgTimer()
{
    if (m_countdown > 0)
        --m_countdown;
    if (m_countdown == 0) {
        Timermsg->stop();
        mypan->hide();
    }
}

// While busy, this runs inside the processEvents call of a transfer, so it sets a flag and leaves
// the unwinding to the code further up the stack. With nothing running, the flag stays unset.
void TForm1::closeEvent(QCloseEvent* event)
{
    // A running transfer stops at its next wait; the loop then ends without going on. Whatever
    // still holds the process up, it ends within three seconds of the request.
    if (m_busy)
        m_closing = true;
    if (m_endOnClose)
        platform::endProcessAfter(std::chrono::milliseconds(kCloseDeadlineMs));
    event->accept();
}
