#include "gui/main_window/Unit_main.h"

#include "base/atomic_file.h"
#include "base/myfuns.h"
#include "base/program_files.h"
#include "base/service_config.h"
#include "base/startup.h"
#include "browser/browser_launch.h"
#include "download/output_layout.h"
#include "gui/Unit_about.h"
#include "gui/Unit_gaoji.h"
#include "gui/flat_button_ui.h"
#include "gui/shutdown.h"
#include "gui/toast_ui.h"
#include "gui/window_place.h"
#include "platform/machine_id.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/shortcut.h"
#include "settings/app_globals.h"
#include "settings/settings.h"

#include "gui/qt_text.h"
#include "links/link_list.h"
#include "platform/utf8_path.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyleOptionMenuItem>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdlib>
#include <exception>
#include <filesystem>

using namespace main_window;

namespace {

// What the program puts into the link box at start-up is no edit of the user's: it is not
// saved, so it can never take the place of a saved list.
void fillLinkBox(TForm_main& form, const std::string& text)
{
    {
        const QSignalBlocker quiet(form.Memo1);
        form.appendMemo1Line(text);
    }
    form.setpronums();
}

} // namespace

TForm_main* Form_main = nullptr;
bool (*TForm_main::TrayAvailable)() = &QSystemTrayIcon::isSystemTrayAvailable;

// The pictures live in a static library: register them before the first window needs them.
static void initResources()
{
    Q_INIT_RESOURCE(vidharbor);
}

namespace {

constexpr int ClientWidth = 1190;
constexpr int ClientHeight = 633;

void showMessage(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, QStringLiteral("Vidharbor"), text);
}

QLabel* makeLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->adjustSize();
    label->move(x, y);
    return label;
}

QCheckBox* makeCheckBox(QWidget* parent, const QString& text, int x, int y, bool checked)
{
    auto* box = new QCheckBox(text, parent);
    box->setChecked(checked);
    box->adjustSize();
    box->move(x, y);
    return box;
}

gui::FlatButton* makeButton(QWidget* parent, const QString& text, unsigned face, int x, int y,
                            int w, int h)
{
    auto* button = new gui::FlatButton(text, face, parent);
    button->setGeometry(x, y, w, h);
    return button;
}

// Draws menu-bar entries that carry their own colour and point size (the properties set by
// appendMenuEntry); every other entry is drawn by the base style. Such an entry keeps the
// bar's own height whatever its font, so the window's client area never moves down.
class MenuBarStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    static QAction* ownerDrawn(const QWidget* widget, const QString& text)
    {
        const auto* bar = qobject_cast<const QMenuBar*>(widget);
        if (bar == nullptr)
            return nullptr;
        for (QAction* a : bar->actions()) {
            if (a->property("vhOwnerDrawn").toBool() && a->text() == text)
                return a;
        }
        return nullptr;
    }

    static QFont entryFont(const QWidget* widget, const QAction* a)
    {
        QFont f = widget->font();
        f.setPointSize(a->property("vhPointSize").toInt());
        return f;
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        if (type == CT_MenuBarItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            if (QAction* a = item ? ownerDrawn(widget, item->text) : nullptr) {
                const QFontMetrics fm(entryFont(widget, a));
                return QSize(fm.horizontalAdvance(a->property("vhCaption").toString()) + 16,
                             size.height());
            }
        }
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_MenuBarItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            if (QAction* a = item ? ownerDrawn(widget, item->text) : nullptr) {
                painter->save();
                painter->fillRect(option->rect, option->palette.window());
                painter->setFont(entryFont(widget, a));
                painter->setPen(a->property("vhColor").value<QColor>());
                // The caption as given, at the top of the entry: an "&" in it is no mnemonic.
                painter->drawText(option->rect.adjusted(8, 0, 0, 0),
                                  Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                                  a->property("vhCaption").toString());
                painter->restore();
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

void main_window::postMainMessage(QEvent::Type type, qint64 wparam, qint64 lparam)
{
    // Form_main is set once before the message loop runs and cleared when the window goes.
    if (TForm_main* form = Form_main)
        QCoreApplication::postEvent(form, new MainMessageEvent(type, wparam, lparam));
}

TForm_main::TForm_main(QWidget* parent, const std::string& appDir) : QMainWindow(parent)
{
    initResources();
    Form_main = this;
    gui::clearShutdownRequest();
    setWindowTitle(QStringLiteral("Vidharbor"));
    setWindowIcon(QIcon(QStringLiteral(":/vidharbor/app_icon.png")));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setFont(gui::formFont());
    buildLayout();
    buildMenus();
    buildTray();
    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(ClientWidth, ClientHeight + menuHeight);

    settings::setProcessPaths(appDir.empty() ? platform::executableDir() : appDir);
    FormCreate();
    gui::placeOnScreen(this, {formleft, formtop});
    m_normalPlace = pos();
}

TForm_main::~TForm_main()
{
    FormDestroy();
    if (Form_main == this)
        Form_main = nullptr;
}

void TForm_main::buildLayout()
{
    auto* client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);
    QWidget* c = client;

    Memo1 = new QPlainTextEdit(c);
    Memo1->setGeometry(-1, 0, 1183, 330);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TForm_main::Memo1Change);

    WebBrowser1 = new QWidget(c);
    WebBrowser1->setGeometry(3, -800, 1183, 576);

    cnbtn_browser = makeButton(c, QStringLiteral("显示浏览器"), gui::FaceTeal, 928, 1, 82, 26);
    CnButton6 = makeButton(c, QStringLiteral("地址清理"), gui::FaceTeal, 1016, 1, 82, 26);

    cnpan_close = new QFrame(c);
    cnpan_close->setGeometry(762, 1, 166, 28);
    Image_close = new QLabel(cnpan_close);
    Image_close->setGeometry(0, 0, 166, 28);
    Image_close->setScaledContents(true);
    Image_close->setPixmap(QPixmap(QStringLiteral(":/vidharbor/close_panel.png")));
    cnpan_close->hide();

    cnpan_url = new QFrame(c);
    cnpan_url->setGeometry(3, 36, 1181, 24);
    // It lies over the link box while the browser is shown: paint its own background.
    cnpan_url->setAutoFillBackground(true);
    Label1 = makeLabel(cnpan_url, QStringLiteral("链接地址："), 5, 6);
    edit_url = new QLineEdit(cnpan_url);
    edit_url->setGeometry(78, 3, 763, 19);
    edit_url->setPlaceholderText(QStringLiteral("输入URL链接地址回车可访问"));
    edit_url->setToolTip(edit_url->placeholderText());
    CnButton14 = makeButton(cnpan_url, QStringLiteral("后退"), gui::FaceTeal, 847, 1, 55, 22);
    CnButton15 = makeButton(cnpan_url, QStringLiteral("前进"), gui::FaceTeal, 907, 1, 55, 22);
    CnButton9 = makeButton(cnpan_url, QStringLiteral("复制当前地址到下载框"), gui::FaceTeal, 967, 1,
                           135, 22);
    CnButton12 = makeButton(cnpan_url, QStringLiteral("复制链接"), gui::FaceTeal, 1108, 1, 70, 22);
    cnpan_url->hide();

    label_ing = new QLabel(c);
    label_ing->setGeometry(3, 336, 1179, 21);
    label_ing->setTextFormat(Qt::PlainText); // shows page titles
    QFont ingFont = font();
    ingFont.setPixelSize(12);
    label_ing->setFont(ingFont);

    Check_isaudio = makeCheckBox(c, QStringLiteral("下载音频文件(适用于抖音)"), 5, 364, true);
    check_iscover = makeCheckBox(c, QStringLiteral("下载封面图片"), 199, 364, true);
    CheckBox1 = makeCheckBox(c, QStringLiteral("自定义地址"), 305, 364, false);
    ComboBox1 = new QComboBox(c);
    ComboBox1->addItems({QStringLiteral("抖音"), QStringLiteral("快手")});
    ComboBox1->setGeometry(390, 363, 51, 21);
    ComboBox1->hide();
    CheckBox2 = makeCheckBox(c, QStringLiteral("下载失败时跳转"), 465, 366, true);

    Label2 = new QLabel(QStringLiteral("可下载抖音、快手、小红书视频和封面图片"), c);
    Label2->setGeometry(872, 364, 310, 19);
    QFont label2Font = font();
    label2Font.setPixelSize(13);
    Label2->setFont(label2Font);

    cn_pre = makeButton(c, QStringLiteral("粘帖地址"), gui::FaceTeal, 538, 388, 60, 26);
    CnButton1 = makeButton(c, QStringLiteral("历史记录"), gui::FaceTeal, 608, 388, 60, 26);
    CnButton2 = makeButton(c, QStringLiteral("打开链接"), gui::FaceTeal, 678, 388, 60, 26);
    but_do = makeButton(c, QStringLiteral("开始下载"), gui::FaceBlue, 744, 388, 100, 26);
    but_stop = makeButton(c, QStringLiteral("停止运行"), gui::FaceTeal, 860, 388, 60, 26);
    but_stop->setEnabled(false);

    Memo2 = new QPlainTextEdit(c);
    Memo2->setGeometry(3, 389, 529, 203);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    GroupBox1 = new QGroupBox(c);
    GroupBox1->setGeometry(538, 420, 648, 163);
    QWidget* g = GroupBox1;
    LabeledEdit1 = new QLineEdit(g);
    LabeledEdit1->setGeometry(74, 5, 487, 21);
    LabeledEdit1Label = new QLabel(QStringLiteral("保存路径："), g);
    LabeledEdit1Label->adjustSize();
    LabeledEdit1Label->move(74 - 3 - LabeledEdit1Label->width(),
                            5 + (21 - LabeledEdit1Label->height()) / 2);
    CnButton5 = makeButton(g, QStringLiteral("选择保存位置"), gui::FaceTeal, 567, 2, 78, 25);
    LabeledEdit2 = new QLineEdit(QStringLiteral("0"), g);
    LabeledEdit2->setGeometry(74, 34, 47, 21);
    LabeledEdit2Label = new QLabel(QStringLiteral("批量间隔："), g);
    LabeledEdit2Label->adjustSize();
    LabeledEdit2Label->move(74 - 3 - LabeledEdit2Label->width(),
                            34 + (21 - LabeledEdit2Label->height()) / 2);
    Label_seconds = makeLabel(g, QStringLiteral("秒"), 126, 37);
    StaticText5 = new QLabel(QStringLiteral("0"), g);
    // Right-aligned up to where "秒后继续运行" begins.
    StaticText5->setGeometry(160, 35, 27, 19);
    StaticText5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StaticText5->setStyleSheet(QStringLiteral("color: red;"));
    StaticText4 = makeLabel(g, QStringLiteral("秒后继续运行"), 187, 36);
    StaticText4->setStyleSheet(QStringLiteral("color: red;"));
    CnButton4 = makeButton(g, QStringLiteral("保存配置"), gui::FaceTeal, 522, 32, 60, 25);
    cn_next = makeButton(g, QStringLiteral("打开位置"), gui::FaceGreen, 585, 32, 60, 25);

    ProgressBar1 = new QProgressBar(g);
    ProgressBar1->setGeometry(12, 85, 631, 20);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar2 = new QProgressBar(g);
    ProgressBar2->setGeometry(12, 112, 631, 20);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    Label_pro1 = new QLabel(QStringLiteral("0.00%"), ProgressBar1);
    Label_pro2 = new QLabel(QStringLiteral("0.00%"), ProgressBar1);
    Label_cap1 = new QLabel(QStringLiteral("进度条"), ProgressBar1);
    Label_cap2 = new QLabel(QStringLiteral("进度条"), ProgressBar1);
    Label_pro3 = new QLabel(QStringLiteral("0.00%"), ProgressBar2);
    Label_pro4 = new QLabel(QStringLiteral("0.00%"), ProgressBar2);
    Label_cap3 = new QLabel(QStringLiteral("总进度"), ProgressBar2);
    Label_cap4 = new QLabel(QStringLiteral("总进度"), ProgressBar2);

    Image_share = new QLabel(g);
    Image_share->setGeometry(7, 139, 16, 16);
    Image_share->setScaledContents(true);
    Image_share->setPixmap(QPixmap(QStringLiteral(":/vidharbor/share_icon.png")));
    StaticText15 = new QLabel(QStringLiteral("分享此软件"), g);
    StaticText15->setGeometry(25, 139, 69, 17);
    QFont shareFont = font();
    shareFont.setBold(true);
    StaticText15->setFont(shareFont);
    StaticText15->setStyleSheet(QStringLiteral("color: #008080;"));
    StaticText15->setCursor(Qt::PointingHandCursor);
    StaticText15->installEventFilter(this);
    Static_shengyu = new QLabel(QStringLiteral("当前共：0个链接"), g);
    Static_shengyu->setGeometry(521, 138, 116, 17);
    Static_shengyu->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    GroupBox2 = new QGroupBox(c);
    GroupBox2->setGeometry(3, 593, 1183, 31);
    static_gonggao = new QLabel(GroupBox2);
    static_gonggao->setTextFormat(Qt::PlainText); // the service's text, never markup
    static_gonggao->setGeometry(7, 9, 1169, 17);

    Timer_chrome = new QTimer(this);
    Timer_chrome->setInterval(1500);
    Timer_chrome->setSingleShot(true);
    Timer_update = new QTimer(this);
    Timer_update->setInterval(5000);
    Timer_update->setSingleShot(true);

    connect(CheckBox1, &QCheckBox::clicked, this, &TForm_main::CheckBox1Click);
    connect(cn_next, &QPushButton::clicked, this, &TForm_main::cn_nextClick);
    connect(Check_isaudio, &QCheckBox::clicked, this, &TForm_main::Check_isaudioClick);
    connect(check_iscover, &QCheckBox::clicked, this, &TForm_main::check_iscoverClick);
    connect(CheckBox2, &QCheckBox::clicked, this, &TForm_main::CheckBox2Click);
    connect(CnButton4, &QPushButton::clicked, this, &TForm_main::CnButton4Click);
    connect(CnButton5, &QPushButton::clicked, this, &TForm_main::CnButton5Click);
    connect(cn_pre, &QPushButton::clicked, this, &TForm_main::cn_preClick);
    connect(CnButton6, &QPushButton::clicked, this, &TForm_main::CnButton6Click);
    connect(CnButton9, &QPushButton::clicked, this, &TForm_main::CnButton9Click);
    connect(CnButton2, &QPushButton::clicked, this, &TForm_main::CnButton2Click);
    connect(cnbtn_browser, &QPushButton::clicked, this, &TForm_main::cnbtn_browserClick);
    connect(edit_url, &QLineEdit::returnPressed, this, &TForm_main::edit_urlKeyPress);
    connect(CnButton14, &QPushButton::clicked, this, &TForm_main::CnButton14Click);
    connect(CnButton15, &QPushButton::clicked, this, &TForm_main::CnButton15Click);
    connect(CnButton12, &QPushButton::clicked, this, &TForm_main::CnButton12Click);
    connect(CnButton1, &QPushButton::clicked, this, &TForm_main::CnButton1Click);
    connect(but_do, &QPushButton::clicked, this, &TForm_main::but_doClick);
    connect(but_stop, &QPushButton::clicked, this, &TForm_main::but_stopClick);
    connect(Timer_chrome, &QTimer::timeout, this, &TForm_main::Timer_chromeTimer);
    connect(Timer_update, &QTimer::timeout, this, &TForm_main::Timer_updateTimer);
}

void TForm_main::buildMenus()
{
    MainMenu1 = menuBar();
    // A widget does not own its style: the window does, and deletes it after the menu bar,
    // its child from before.
    auto* menuStyle = new MenuBarStyle(MainMenu1->style()->name());
    menuStyle->setParent(this);
    MainMenu1->setStyle(menuStyle);
    N11 = MainMenu1->addMenu(QStringLiteral("在线升级"));
    N12 = N11->addAction(QStringLiteral("一键在线升级"), this, &TForm_main::N12Click);
    N14 = N11->addAction(QStringLiteral("版本在线比对"), this, &TForm_main::N14Click);
    N4 = MainMenu1->addMenu(QStringLiteral("打开目录"));
    N3 = N4->addAction(QStringLiteral("软件目录"), this, &TForm_main::N3Click);
    N5 = N4->addAction(QStringLiteral("日志目录"), this, &TForm_main::N5Click);
    N6 = MainMenu1->addAction(QStringLiteral("创建桌面快捷方式"), this, &TForm_main::N6Click);
    N7 = MainMenu1->addAction(QStringLiteral("高级设置"), this, &TForm_main::N7Click);
    N10 = MainMenu1->addAction(QStringLiteral("远程协助"), this, &TForm_main::N10Click);
    N16 = MainMenu1->addAction(QStringLiteral("关于我们"), this, &TForm_main::N16Click);
}

QAction* TForm_main::appendMenuEntry(const QString& caption, const QColor& color, int pointSize)
{
    // Doubled ampersands keep the menu bar from turning the caption into a shortcut.
    QString escaped = caption;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* entry = new QAction(escaped, MainMenu1);
    entry->setProperty("vhOwnerDrawn", true);
    entry->setProperty("vhCaption", caption);
    entry->setProperty("vhColor", color);
    entry->setProperty("vhPointSize", pointSize > 0 ? pointSize : font().pointSize());
    MainMenu1->addAction(entry);
    return entry;
}

void TForm_main::buildTray()
{
    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QStringLiteral("主界面"), this, &TForm_main::N1Click);
    N2 = PopupMenu1->addAction(QStringLiteral("退出软件"), this, &TForm_main::N2Click);
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setToolTip(QStringLiteral("Vidharbor"));
    TrayIcon->setContextMenu(PopupMenu1);
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    RestoreWindow();
            });
}

// Each percentage sits centred on its bar, each caption 6 pixels from the bar's left edge;
// the dark copy lies one pixel up (and, for percentages, one pixel left) and on top.
void TForm_main::placeProgressTexts()
{
    const QColor light = gui::colorFromValue(ProgressTextLight);
    const QColor dark = gui::colorFromValue(ProgressTextDark);
    auto style = [](QLabel* label, const QColor& colour, int points) {
        QFont f = label->font();
        f.setPointSize(points);
        label->setFont(f);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    };
    auto place = [&](QProgressBar* bar, QLabel* pctLight, QLabel* pctDark, QLabel* capLight,
                     QLabel* capDark) {
        style(pctLight, light, ProgressTextSize);
        style(pctDark, dark, ProgressTextSize);
        style(capLight, light, 8);
        style(capDark, dark, 8);
        // Centred by alignment across the whole bar, so a longer text stays centred.
        pctLight->setAlignment(Qt::AlignCenter);
        pctDark->setAlignment(Qt::AlignCenter);
        pctLight->setGeometry(0, 0, bar->width(), bar->height());
        pctDark->setGeometry(-1, -1, bar->width(), bar->height());
        capLight->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        capDark->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        capLight->setGeometry(6, 0, bar->width() - 6, bar->height());
        capDark->setGeometry(6, -1, bar->width() - 6, bar->height());
        pctDark->raise();
        capDark->raise();
    };
    place(ProgressBar1, Label_pro1, Label_pro2, Label_cap1, Label_cap2);
    place(ProgressBar2, Label_pro3, Label_pro4, Label_cap3, Label_cap4);
}

void TForm_main::FormCreate()
{
    initCaptureState();
    // The provisioned runtime in AppDir, VIDHARBOR_BROWSER, or the system's browser; never
    // resolved against the working folder.
    BrowserRuntimePresent = !browser::findBrowser(AppDir, std::getenv("VIDHARBOR_BROWSER")).empty();
    LocalMainVersion = settings::kMainVersion;
    LocalSubVersion = settings::kSubVersion;
    EnsureFolder(LogDir);
    EnsureFolder(ConfigDir);
    ProgressTextLight = settings::kProgressTextLight;
    ProgressTextDark = settings::kProgressTextDark;
    ProgressTextSize = settings::kProgressTextSize;
    MachineId = platform::machineId();
    // The maker's service as this installation's service.ini names it, read once per start.
    base::setService(base::loadServiceSettings(AppDir + base::kServiceIniName));
    placeProgressTexts();

    const base::FolderAccess access = base::probeProgramFolder(AppDir);
    if (access == base::FolderAccess::Writable)
        normalStart();
    else
        relocate(access == base::FolderAccess::DiskFull);
}

void TForm_main::normalStart()
{
    // Only a folder the program may write holds its history.
    ensureHistoryTable();
    settings::loadMainWindowSettings(ConfigFile);
    settings::loadMainWindowPlace(ConfigFile);
    if (isfailert == 0)
        CheckBox2->setChecked(false);
    FirstUse = !std::filesystem::exists(platform::pathFromUtf8(settings::firstUseMarkerFile()));
    LabeledEdit2->setText(QString::number(cjtime));
    // The service is asked once the message loop runs: a slow one never holds the window back.
    m_startupCheckPending = true;
    QTimer::singleShot(0, this, &TForm_main::runStartupCheck);
    // A saved list comes back; on a first use only when it holds links, which only the
    // user's edits or a batch put there.
    const std::string saved = links::savedLinkBoxText(ConfigDir + "url.txt");
    if (!saved.empty() && (!FirstUse || links::countLinks(saved) > 0))
        fillLinkBox(*this, saved);
    if (!saveroompath.empty())
        LabeledEdit1->setText(qs(saveroompath));
    removeStaleTemporaryFiles();
    setpronums();
    if (isaudio == 0)
        Check_isaudio->setChecked(false);
    if (iscover == 0)
        check_iscover->setChecked(false);
}

// The service's answer, arrived after the window was made: the steps of the start that need it.
void TForm_main::runStartupCheck()
{
    if (!m_startupCheckPending)
        return;
    check_update();
    m_startupCheckPending = false;
    if (m_terminating) {
        // The updater was started: this instance ends the way a close request ends it.
        close();
        return;
    }
    addAdsMenuEntry();
    // The sample text never takes the place of links in the box, restored or just pasted.
    if (FirstUse && getpronums() == 0)
        fillLinkBox(*this, firstUseText());
    // A window shown before the answer came compares the updater now.
    if (isVisible())
        updaterRefreshCheck();
    emit startupCheckDone();
}

// What a process that ended early left of its temporary files, the save folder in use included.
void TForm_main::removeStaleTemporaryFiles()
{
    base::removeStaleProgramTemporaryFiles(
        {AppDir, ConfigDir, LogDir},
        saveroompath.empty() ? download::defaultSaveRoomPath(AppDir) : saveroompath);
}

void TForm_main::relocate(bool diskFull)
{
    const std::string target = base::chooseRelocationTarget(platform::relocationCandidates());
    if (target.empty()) {
        showMessage(this, diskFull ? QStringLiteral("软件所在的磁盘空间已满，请清理磁盘空间后"
                                                    "重新打开软件")
                                   : QStringLiteral("所有目录都无写入权限，请手动复制软件并设置"
                                                    "访问权限"));
        m_terminating = true;
        m_exitCode = 1;
        return;
    }
    const QString reason = diskFull ? QStringLiteral("当前目录所在的磁盘空间已满，系统将移动到")
                                    : QStringLiteral("当前目录无写入权限，系统将移动到");
    showMessage(this, reason + qs(target) + QStringLiteral("下运行，您可以删除当前") + qs(AppDir) +
                          QStringLiteral("下的文件和桌面快捷方式，打开软件后在软件菜单中创建桌面"
                                         "快捷方式"));
    std::vector<std::string> files = platform::programFilesToCopy();
    // The copy must reach the same service, with the same publisher key.
    files.push_back(base::kServiceIniName);
    CopyProgramFiles(AppDir, target, files);
    const std::string program = target + files.front();
    if (std::filesystem::is_regular_file(platform::pathFromUtf8(program)) &&
        platform::startDetached(program, {}, target))
        m_terminating = true;
}

void TForm_main::FormShow()
{
    setpronums();
    updaterRefreshCheck();
    toast(QStringLiteral("程序正在加载中"), 2);
    Timer_chrome->start();
}

void TForm_main::FormCloseQuery(bool& CanClose)
{
    beginShutdown();
    CanClose = FCanClose;
    if (!browserHasWindow()) {
        CanClose = true;
        return;
    }
    if (!FClosing) {
        FClosing = true;
        closeBrowserForShutdown();
    }
}

// The first close request ends every wait the window is in: the batch and its link, the
// pause, provisioning, the updater refresh, the remote tool's transfer and service requests
// return at once, so the program can end while the browser closes.
void TForm_main::beginShutdown()
{
    StopRequested = true;
    gui::requestShutdown();
}

void TForm_main::FormDestroy()
{
    if (TrayIcon != nullptr)
        TrayIcon->hide();
    releaseCaptureState();
}

void TForm_main::EndProcess(const std::string& name)
{
    platform::endProcessesByPath(AppDir + name);
}

void TForm_main::set_used()
{
    WriteTextFile("1", settings::firstUseMarkerFile());
}

bool TForm_main::event(QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type == MainMessage::BrowserCreated) {
        BrowserCreatedMsg();
        return true;
    }
    if (type == MainMessage::BrowserDestroyed) {
        BrowserDestroyMsg();
        return true;
    }
    if (type == MainMessage::StreamCopyComplete) {
        StreamCopyCompleteMsg();
        return true;
    }
    if (type == MainMessage::CloseRequest) {
        close();
        return true;
    }
    return QMainWindow::event(e);
}

void TForm_main::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // Spontaneous shows come from the window system (a normal restore after minimising);
    // the show steps run when the program shows the window: at start and from the tray.
    if (!e->spontaneous()) {
        gui::keepOnScreenOnceFramed(this);
        FormShow();
    }
}

void TForm_main::closeEvent(QCloseEvent* e)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        e->ignore();
        return;
    }
    TrayIcon->hide();
    // An edit that has not rested its second yet is saved now; the batch saved its own.
    if (LinkBoxSaveTimer && LinkBoxSaveTimer->isActive())
        saveLinkBox();
    saveMainWindowPlace();
    e->accept();
    emit closed();
}

// Where the user left the window is where it opens next time; a file that cannot be written
// costs only that.
void TForm_main::saveMainWindowPlace()
{
    const QPoint place = isNormalOnScreen() ? pos() : m_normalPlace;
    formleft = place.x();
    formtop = place.y();
    try {
        settings::saveMainWindowPlace(ConfigFile);
    } catch (const std::exception&) {
    }
}

// A minimised or hidden window's place is the window system's business (Windows parks
// minimised windows at −32000): only a shown, normal window tells where the user left it.
bool TForm_main::isNormalOnScreen() const
{
    return isVisible() && windowState() == Qt::WindowNoState;
}

void TForm_main::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    if (isNormalOnScreen())
        m_normalPlace = pos();
}

void TForm_main::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, &TForm_main::goToTray);
}

// Minimising hides the window behind the tray icon. Without a tray the window stays
// minimised normally: hidden with no icon it could never be brought back. The minimised
// state is cleared only when the window comes back (RestoreWindow): clearing it on a hidden
// window maps the window again, which a window manager shows as an empty frame.
void TForm_main::goToTray()
{
    if (!(windowState() & Qt::WindowMinimized) || !TrayAvailable())
        return;
    TrayIcon->show();
    hide();
}

void TForm_main::RestoreWindow()
{
    TrayIcon->hide();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // Back where it was, whatever the window manager did with the hidden window.
    if (!isVisible())
        gui::placeOnScreen(this, m_normalPlace);
    show();
    raise();
    activateWindow();
}

int TForm_main::getpronums() const
{
    return links::countLinks(Memo1Text());
}

void TForm_main::setpronums()
{
    Static_shengyu->setText(QStringLiteral("当前共：") + QString::number(getpronums()) +
                            QStringLiteral("个链接"));
}

void TForm_main::Memo1Change()
{
    setpronums();
    linkBoxEdited();
}

std::string TForm_main::Memo1Text() const
{
    return links::linesToBoxText(ss(Memo1->toPlainText()));
}

void TForm_main::setMemo1Text(const std::string& text)
{
    Memo1->setPlainText(qs(links::boxTextToLines(text)));
}

void TForm_main::appendMemo1Line(const std::string& line)
{
    setMemo1Text(Memo1Text() + line + "\r\n");
}

void TForm_main::appendLog(const QString& line)
{
    Memo2->appendPlainText(line);
}

void TForm_main::N1Click()
{
    RestoreWindow();
}

void TForm_main::N2Click()
{
    RestoreWindow();
    close();
}

void TForm_main::N3Click()
{
    platform::openFolderInFileManager(AppDir);
}

void TForm_main::N5Click()
{
    platform::openFolderInFileManager(LogDir);
}

void TForm_main::N6Click()
{
    const auto answer = QMessageBox::question(
        this, QStringLiteral("友情提示"), QStringLiteral("确认需要创建快捷方式到桌面吗"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer != QMessageBox::Ok) {
        toast(QStringLiteral("您取消了操作"));
        return;
    }
    std::string target = platform::executablePath();
#ifdef Q_OS_WIN
    const std::string icon = target; // the executable's first icon
#else
    // The package's copy is refreshed by the launcher when the package changes: a shortcut
    // to the copy itself would keep starting the old programs.
    std::error_code ec;
    if (std::filesystem::exists(platform::pathFromUtf8(AppDir + base::kPackageStampName), ec))
        target = base::kPackageLauncherPath;
    // Launchers want a picture file: the program's icon, kept beside the executable.
    const std::string icon = AppDir + "vidharbor.png";
    windowIcon().pixmap(64, 64).save(qs(icon), "PNG");
#endif
    if (platform::writeDesktopShortcut(target, AppDir, "Vidharbor", icon, platform::desktopDir()))
        toast(QStringLiteral("快捷方式创建成功"));
}

// Placed before it is shown, each time it is shown: the window manager puts its frame where
// asked, while a frame measured right after showing may not be there yet. An open window
// only comes to the front.
static void showCentredOn(QWidget* window, const QWidget* over)
{
    if (!window->isVisible())
        gui::placeCentredOn(window, over);
    window->show();
    window->raise();
    window->activateWindow();
}

void TForm_main::N7Click()
{
    if (Form_gaoji != nullptr)
        showCentredOn(Form_gaoji, this);
}

void TForm_main::N16Click()
{
    if (Form_about != nullptr) {
        Form_about->DeveloperText = developerText();
        showCentredOn(Form_about, this);
    }
}

void TForm_main::cn_nextClick()
{
    std::string folder = AppDir + "下载" + base::PathDelim;
    const std::string typed = base::trim(ss(LabeledEdit1->text()));
    if (!typed.empty() && std::filesystem::is_directory(platform::pathFromUtf8(typed)))
        folder = typed;
    if (!platform::openFolderInFileManager(folder))
        platform::openFolderInFileManager(AppDir);
}

void TForm_main::StaticText15Click()
{
    // The maker's site on its service host.
    QGuiApplication::clipboard()->setText(qs(base::service().ServiceBaseUrl + "/api/"));
    toast(QStringLiteral("地址复制成功，您可以粘贴发送您的好友"), 5);
}

void TForm_main::CheckBox1Click()
{
    ComboBox1->setVisible(CheckBox1->isChecked());
}

void TForm_main::toast(const QString& text, int seconds)
{
    gui::showToastOn(this, text, seconds);
}

bool TForm_main::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == StaticText15 && e->type() == QEvent::MouseButtonRelease) {
        StaticText15Click();
        return true;
    }
    return QMainWindow::eventFilter(watched, e);
}
