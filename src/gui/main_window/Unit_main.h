#pragma once

// The main window "Vidharbor": link box, status log, save settings, progress bars, the
// button row, the browser area, the main menu and the tray icon. Its operations are
// methods of this class; each subsystem keeps its methods' bodies in its own folder, in a
// file named Unit_main_<subsystem>.cpp, and declares them in its own block below.

#include <QEvent>
#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

class QAction;
class QColor;
class QMenuBar;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QShowEvent;
class QSystemTrayIcon;
class QTimer;
namespace gui {
class BrowserView;
class FlatButton;
} // namespace gui
namespace browser {
class ResponseCapture;
struct CaptureTexts;
} // namespace browser
namespace session {
class BrowserSession;
struct RunOptions;
} // namespace session
namespace download {
struct DownloadOptions;
struct FetchOptions;
struct FetchResult;
struct FetchEvents;
struct ItemResult;
struct DownloadItemValues;
struct BatchTally;
enum class MediaPart;
} // namespace download

namespace main_window {

// Private messages of the main window. Posting them with QCoreApplication::postEvent is
// safe from any thread; they are handled on the window's thread.
namespace MainMessage {
inline constexpr QEvent::Type BrowserCreated = static_cast<QEvent::Type>(QEvent::User + 0x8A03);
inline constexpr QEvent::Type BrowserDestroyed = static_cast<QEvent::Type>(QEvent::User + 0x8A06);
inline constexpr QEvent::Type StreamCopyComplete = static_cast<QEvent::Type>(QEvent::User + 0x8B00);
// A close request, as the window's close button makes it: goes through the close query.
inline constexpr QEvent::Type CloseRequest = static_cast<QEvent::Type>(QEvent::User + 0x0010);
} // namespace MainMessage

// A private message with the two integer parameters a window message carries.
class MainMessageEvent : public QEvent
{
public:
    MainMessageEvent(QEvent::Type type, qint64 wparam = 0, qint64 lparam = 0)
        : QEvent(type), wParam(wparam), lParam(lparam)
    {
    }
    qint64 wParam;
    qint64 lParam;
};

// Posts a private message to the main window (no-op while there is none). Thread-safe.
void postMainMessage(QEvent::Type type, qint64 wparam = 0, qint64 lparam = 0);

} // namespace main_window

class TForm_main : public QMainWindow
{
    Q_OBJECT

public:
    // Runs FormCreate. `appDir` (with trailing separator) replaces the executable's folder;
    // tests start the window in a temporary installation with it.
    explicit TForm_main(QWidget* parent = nullptr, const std::string& appDir = {});
    ~TForm_main() override;

    // True when start-up decided to end the program (relocated, or no writable folder):
    // the caller does not run the message loop.
    bool applicationTerminating() const { return m_terminating; }
    // The process's exit code when start-up ended it: 0 after handing over, 1 when the
    // program cannot run here.
    int startupExitCode() const { return m_exitCode; }
    // True from the normal start until the start-up check against the service has been
    // answered (or has failed); it runs once the message loop runs.
    bool startupCheckPending() const { return m_startupCheckPending; }

    // Whether the desktop offers a tray (replaceable by tests; the system's answer by default).
    static bool (*TrayAvailable)();

    // --- start-up, show, close (Unit_main.cpp) ---
    void FormCreate();
    void FormShow();
    void FormCloseQuery(bool& CanClose);
    void beginShutdown();
    void FormDestroy();
    void EndProcess(const std::string& name);
    void set_used();
    bool FCanClose = false;
    bool FClosing = false;

    // --- main window commands, tray, link counter (Unit_main.cpp) ---
    void RestoreWindow();
    void setpronums();
    int getpronums() const;
    void N1Click();  // tray "主界面"
    void N2Click();  // tray "退出软件"
    void N3Click();  // "软件目录"
    void N5Click();  // "日志目录"
    void N6Click();  // "创建桌面快捷方式"
    void N7Click();  // "高级设置"
    void N16Click(); // "关于我们"
    void cn_nextClick();
    void StaticText15Click();
    void CheckBox1Click();
    void Memo1Change();
    // Shows the message strip on the main window (2 seconds when `seconds` is 0).
    void toast(const QString& text, int seconds = 2);

    // Appends an entry after the last top-level entry of the main menu, drawn with its own
    // colour and point size. The caller connects its triggered() signal.
    QAction* appendMenuEntry(const QString& caption, const QColor& color, int pointSize);

    // The link box's text as the program handles it: every line followed by CR LF.
    std::string Memo1Text() const;
    void setMemo1Text(const std::string& text);
    // Adds one line at the end of the link box.
    void appendMemo1Line(const std::string& line);
    // The same for the status log; appendLog adds one line at its end.
    void appendLog(const QString& line);

    // Controls, by their designer names.
    QPlainTextEdit* Memo1 = nullptr;
    QWidget* WebBrowser1 = nullptr; // browser host area; the browser view fills it
    gui::FlatButton* cnbtn_browser = nullptr;
    gui::FlatButton* CnButton6 = nullptr;
    QFrame* cnpan_close = nullptr;
    QLabel* Image_close = nullptr;
    QFrame* cnpan_url = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* edit_url = nullptr;
    gui::FlatButton* CnButton14 = nullptr;
    gui::FlatButton* CnButton15 = nullptr;
    gui::FlatButton* CnButton9 = nullptr;
    gui::FlatButton* CnButton12 = nullptr;
    QLabel* label_ing = nullptr;
    QCheckBox* Check_isaudio = nullptr;
    QCheckBox* check_iscover = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLabel* Label2 = nullptr;
    gui::FlatButton* cn_pre = nullptr;
    gui::FlatButton* CnButton1 = nullptr;
    gui::FlatButton* CnButton2 = nullptr;
    gui::FlatButton* but_do = nullptr;
    gui::FlatButton* but_stop = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* LabeledEdit1 = nullptr;
    QLabel* LabeledEdit1Label = nullptr;
    gui::FlatButton* CnButton5 = nullptr;
    QLineEdit* LabeledEdit2 = nullptr;
    QLabel* LabeledEdit2Label = nullptr;
    QLabel* Label_seconds = nullptr; // "秒" after the batch interval
    QLabel* StaticText5 = nullptr;
    QLabel* StaticText4 = nullptr;
    gui::FlatButton* CnButton4 = nullptr;
    gui::FlatButton* cn_next = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    // Percentages: light copy, dark copy on top (ProgressBar1: 1/2, ProgressBar2: 3/4).
    QLabel* Label_pro1 = nullptr;
    QLabel* Label_pro2 = nullptr;
    QLabel* Label_pro3 = nullptr;
    QLabel* Label_pro4 = nullptr;
    // Captions "进度条" and "总进度", light and dark copy.
    QLabel* Label_cap1 = nullptr;
    QLabel* Label_cap2 = nullptr;
    QLabel* Label_cap3 = nullptr;
    QLabel* Label_cap4 = nullptr;
    QLabel* Image_share = nullptr; // the icon left of StaticText15
    QLabel* StaticText15 = nullptr;
    QLabel* Static_shengyu = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* static_gonggao = nullptr;

    QMenuBar* MainMenu1 = nullptr;
    QMenu* N11 = nullptr;   // "在线升级"
    QAction* N12 = nullptr; // "一键在线升级"
    QAction* N14 = nullptr; // "版本在线比对"
    QMenu* N4 = nullptr;    // "打开目录"
    QAction* N3 = nullptr;
    QAction* N5 = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QAction* N10 = nullptr; // "远程协助"
    QAction* N16 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;

    QTimer* Timer_chrome = nullptr; // 1500 ms, once: creates the browser
    QTimer* Timer_update = nullptr; // 5000 ms, once: fetches a newer updater

signals:
    // The window accepted a close request; the program ends.
    void closed();
    // The start-up check has been answered and its results are shown.
    void startupCheckDone();

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildLayout();
    void buildMenus();
    void buildTray();
    void placeProgressTexts();
    void normalStart();
    void runStartupCheck();
    void removeStaleTemporaryFiles();
    void relocate(bool diskFull);
    void goToTray();
    bool isNormalOnScreen() const;
    void saveMainWindowPlace();

    bool m_terminating = false;
    bool m_startupCheckPending = false;
    int m_exitCode = 0;
    // Where the window's frame was when it was last shown in its normal state (neither
    // minimised nor hidden): what is saved, and where it comes back from the tray.
    QPoint m_normalPlace;

public:
    // --- settings (Unit_main_settings.cpp) ---
    // Stores the five main-window settings; false when the file could not be written (the
    // error box has been shown then).
    bool saveinfo();
    void CnButton4Click();
    void CnButton5Click();
    QString chooserStartFolder() const; // where the folder chooser opens
    void Check_isaudioClick();
    void check_iscoverClick();
    void CheckBox2Click();

    // --- links (Unit_main_links.cpp) ---
    void cn_preClick();
    void CnButton6Click();
    void CnButton9Click();
    void CnButton2Click();
    std::string getfirsturl() const;

    // --- browser (Unit_main_browser.cpp) ---
    void initCaptureState();    // FormCreate: the browser session with its capture
    void releaseCaptureState(); // FormDestroy
    // The capture texts of the window's page (CapturePattern, CapturedText, PageSourceText …).
    browser::CaptureTexts& captureTexts();
    bool browserHasWindow() const;
    void closeBrowserForShutdown(); // close query: ask the browser to close
    void Timer_chromeTimer();
    void BrowserCreatedMsg();
    void BrowserDestroyMsg();
    void StreamCopyCompleteMsg();
    void gotourl(const std::string& url);
    void cnbtn_browserClick();
    void edit_urlKeyPress(); // Enter in the address box
    void CnButton14Click();
    void CnButton15Click();
    void CnButton12Click();
    void showbrowser();
    void hidebrowser();
    // Asks for the main frame's rendered source; it replaces PageSourceText later.
    void GetSourceHTML();
    void StringVisitor(const std::string& text);
    // Browser events, on the browser layer's page thread.
    void web1AfterCreated();
    void web1AddressChange(const std::string& url, bool isMainFrame);
    void web1BeforePopup(const std::string& targetUrl);
    void web1Close();
    void web1BeforeClose();
    // Browser events, on the browser layer's network thread.
    class TCustomResponseFilter* web1GetResourceResponseFilter(const std::string& url,
                                                               const class TCefResponse& response);
    void web1ResourceLoadComplete(const std::string& url, int status);
    void CheckResponseHeaders(const class TCefResponse& response); // FStreamCS held
    void Filter_OnFilter(class TCustomResponseFilter* Sender, const void* data_in,
                         std::size_t data_in_size, std::size_t& data_in_read, void* data_out,
                         std::size_t data_out_size, std::size_t& data_out_written, int& status);
    class TChromium* web1 = nullptr;             // the session's browser
    gui::BrowserView* WebBrowser1View = nullptr; // fills WebBrowser1
    // The session's capture: FFilter, FStream, FRscSize, FRscCompleted, FFilterInit.
    browser::ResponseCapture* FCapture = nullptr;

    // --- history (Unit_main_history.cpp) ---
    void ensureHistoryTable(); // FormCreate: the history table when missing
    void CnButton1Click();

    // --- download (Unit_main_download.cpp) ---
    void but_doClick();
    void but_stopClick();
    // The output step of one link: folders, the three files, log lines, history. A row the
    // history store does not take is left in the result's `unrecorded`.
    download::ItemResult begindown(const std::string& url, const std::string& title,
                                   const std::string& videoid, const std::string& videourl,
                                   const std::string& musicurl, const std::string& coverurl);
    // The same with everything a site step found (fallback addresses, pictures, streams).
    download::ItemResult begindown(const download::DownloadItemValues& item);
    // Fetches one file; true when it was saved (a failure leaves no file under `fname`).
    bool downpic(const std::string& picurl, const std::string& Referer, const std::string& fname);
    // downpic with its full outcome; bodies under `minimumBytes`, and bodies not of `part`'s
    // kinds, are not kept.
    download::FetchResult fetchMedia(const std::string& url, const std::string& referer,
                                     const std::string& fname, qint64 minimumBytes,
                                     download::MediaPart part);
    // The same with the run's fetch options, the progress shown on ProgressBar1.
    download::FetchResult fetchMedia(const std::string& url, const std::string& referer,
                                     const std::string& fname,
                                     const download::FetchOptions& options);
    // The run's fetch options, with the error log when the test-mode box is checked now.
    download::FetchOptions mediaFetchOptions() const;
    // The events of the window's transfers (one file, or an item's files together): progress on
    // ProgressBar1, the window kept alive, "停止运行" and the close ending them.
    download::FetchEvents mediaEvents();
    // Progress of the running transfer on ProgressBar1 and its percentage texts.
    void idhttp_beginwork(qint64 expected);
    void idhttp_onwork(qint64 countSoFar);
    void idhttp_endwork();

    // --- online (Unit_main_online.cpp) ---
    void check_update();
    void addAdsMenuEntry();           // FormCreate: the extra menu entry when the check asks for it
    std::string firstUseText() const; // FormCreate: the check's sample text for a first use
    std::string developerText() const; // about window: the check's developer text
    void updaterRefreshCheck();        // FormShow: a stale updater is replaced
    bool downbrowser();                // true when the browser runtime is there
    void Timer_updateTimer();
    void N12Click();
    void N14Click();
    void N10Click();
    void AdsClick();
    // Fetches an address into a file with progress in the message strip; silent on failure.
    void downupdate(const std::string& picurl, const std::string& fname);
    QAction* AdsMenuItem = nullptr; // the advertising entry, when the service asked for it

    // --- batch (Unit_main_batch.cpp) ---
    void mystart();
    void mystop();
    // Removes every line of the link box that equals the link (a–z without case), as
    // download::removeLinkLines does on the box's text, but block by block.
    void removeLinkFromBox(const std::string& link);
    void Timer2Timer();
    QTimer* Timer2 = nullptr; // 1000 ms, made on the first pause

private:
    class WindowBatchHost;
    // The run's options from the stored settings and the environment.
    session::RunOptions runOptions() const;
    // Audio, cover and the failure page as the window's boxes have them now.
    void applyItemBoxes(download::DownloadOptions& options) const;

    // The progress and the saved list after the link at position r.
    void batchLinkFinished(int r, int total);
    // Stop or end: the summary, the saved list, the buttons back to idle.
    void endBatch(const download::BatchTally& tally, bool stopped);
    // The link box saved to url.txt: after the user's edit once the text has settled (or at
    // close, when it has not yet), and after every link of a batch.
    void saveLinkBox();
    void linkBoxEdited(); // arms LinkBoxSaveTimer
    // The batch interval between two links: counts down in StaticText5 through Timer2; the
    // stop button ends it at once.
    void batchPause(int seconds);

    session::BrowserSession* m_session = nullptr; // the browser and its capture
    QTimer* LinkBoxSaveTimer = nullptr;
    bool BatchRunning = false;         // but_doClick is running
    bool StartAfterBatch = false;      // "开始下载" was pressed meanwhile
    bool LinkTransfersStopped = false; // the stop aborted a transfer of the current link
    int Timer2Count = 0;
};

// The one main window of the program; null until it is created.
extern TForm_main* Form_main;

// The batch's state: set when the stop button was pressed (until the next batch starts),
// and the link being processed.
extern bool StopRequested;
extern std::string CurrentLink;
// Set while a link of the batch is processed: its page's popups are not followed, so they
// cannot put another item under this link. Read on the browser's page thread.
extern std::atomic<bool> LinkInProgress;
// The folder of the current item (ending with the folder separator) and the base name of
// its files; they keep the last item's values until the next one.
extern std::string ItemFolder;
extern std::string CurrentTitle;
// The byte count the running transfer announced when it began (0 when none). One transfer
// runs at a time, always on the window's thread.
extern std::int64_t TransferTotal;
