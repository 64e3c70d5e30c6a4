// The main window's browser: creating it, showing and hiding it, the address bar,
// navigation, the close handshake, and the capture of a response and of the page source.

#include "gui/main_window/Unit_main.h"

#include "base/myfuns.h"
#include "browser/chromium_browser.h"
#include "browser/response_capture.h"
#include "gui/browser_view_ui.h"
#include "gui/flat_button_ui.h"
#include "gui/qt_text.h"
#include "session/browser_session.h"
#include "session/run_options.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

using namespace main_window;

void TForm_main::initCaptureState()
{
    m_session =
        new session::BrowserSession([] { postMainMessage(MainMessage::StreamCopyComplete); });
    web1 = &m_session->browser();
    FCapture = &m_session->capture();
    FCapture->FFilter->OnFilter = [this](TCustomResponseFilter* sender, const void* in,
                                         std::size_t inSize, std::size_t& inRead, void* out,
                                         std::size_t outSize, std::size_t& outWritten,
                                         TCefResponseFilterStatus& status) {
        int value = status;
        Filter_OnFilter(sender, in, inSize, inRead, out, outSize, outWritten, value);
        status = static_cast<TCefResponseFilterStatus>(value);
    };
    m_session->OnAfterCreated = [this] { web1AfterCreated(); };
    web1->OnAddressChange = [this](const std::string& url, bool main) {
        web1AddressChange(url, main);
    };
    web1->OnBeforePopup = [this](const std::string& url) { web1BeforePopup(url); };
    web1->OnClose = [this] { web1Close(); };
    web1->OnBeforeClose = [this] { web1BeforeClose(); };
    web1->OnGetResourceResponseFilter = [this](const std::string& url,
                                               const TCefResponse& response) {
        return web1GetResourceResponseFilter(url, response);
    };
    web1->OnResourceLoadComplete = [this](const std::string& url, TUrlRequestStatus status) {
        web1ResourceLoadComplete(url, static_cast<int>(status));
    };
}

void TForm_main::releaseCaptureState()
{
    if (WebBrowser1View)
        WebBrowser1View->setBrowser(nullptr);
    // Stops the browser's threads before the capture they use goes.
    delete m_session;
    m_session = nullptr;
    web1 = nullptr;
    FCapture = nullptr;
}

browser::CaptureTexts& TForm_main::captureTexts()
{
    return m_session->texts();
}

bool TForm_main::browserHasWindow() const
{
    return web1 && web1->HasBrowser();
}

void TForm_main::closeBrowserForShutdown()
{
    web1->CloseBrowser(true);
}

void TForm_main::Timer_chromeTimer()
{
    Timer_chrome->stop();
    if (WebBrowser1 && !WebBrowser1View) {
        WebBrowser1View = new gui::BrowserView(WebBrowser1);
        WebBrowser1View->setBrowser(web1);
        WebBrowser1View->show();
    }
    // A batch started before this may have started the browser already. With an unusable
    // proxy it would connect directly: the first batch after the value is mended starts it.
    const session::RunOptions options = runOptions();
    if (WebBrowser1 && !web1->HasBrowser() && session::runFault(options).empty())
        m_session->create(options.browser);
    appendLog(QStringLiteral("浏览器加载完成"));
}

void TForm_main::web1AfterCreated()
{
    postMainMessage(MainMessage::BrowserCreated);
}

void TForm_main::BrowserCreatedMsg() {}

void TForm_main::web1AddressChange(const std::string& url, bool isMainFrame)
{
    if (!isMainFrame || url == "about:blank")
        return;
    QMetaObject::invokeMethod(
        this, [this, url] { edit_url->setText(qs(url)); }, Qt::QueuedConnection);
}

void TForm_main::web1BeforePopup(const std::string& targetUrl)
{
    // The popup itself is always refused; its address opens in this page instead, except
    // while a link is processed.
    if (web1 && !targetUrl.empty() && !LinkInProgress)
        web1->LoadURL(targetUrl);
}

void TForm_main::web1Close()
{
    postMainMessage(MainMessage::BrowserDestroyed);
}

void TForm_main::BrowserDestroyMsg()
{
    // A browser the batch closes to start another one keeps its panel.
    if (!WebBrowser1 || !FClosing)
        return;
    if (WebBrowser1View)
        WebBrowser1View->setBrowser(nullptr);
    WebBrowser1View = nullptr;
    WebBrowser1->deleteLater();
    WebBrowser1 = nullptr;
}

void TForm_main::web1BeforeClose()
{
    // Only the window's own close request ends the window: the batch also closes a browser
    // that did not come up in time, before it starts another one.
    if (!FClosing || web1->BrowserId() != 0)
        return;
    FCanClose = true;
    postMainMessage(MainMessage::CloseRequest);
}

void TForm_main::gotourl(const std::string& url)
{
    if (!downbrowser())
        return;
    if (!IsWebAddress(url)) {
        toast(QStringLiteral("请输入链接地址访问"), 3);
        return;
    }
    showbrowser();
    web1->LoadURL(url);
}

void TForm_main::showbrowser()
{
    if (WebBrowser1) {
        WebBrowser1->move(WebBrowser1->x(), 60);
        // In view the browser covers the controls below the address bar, as a native
        // child window would.
        WebBrowser1->raise();
    }
    cnpan_close->show();
    cnpan_url->show();
    cnbtn_browser->setText(QStringLiteral("隐藏浏览器"));
}

void TForm_main::hidebrowser()
{
    if (WebBrowser1)
        WebBrowser1->move(WebBrowser1->x(), -800);
    cnpan_close->hide();
    cnpan_url->hide();
    cnbtn_browser->setText(QStringLiteral("显示浏览器"));
}

void TForm_main::cnbtn_browserClick()
{
    if (WebBrowser1 && WebBrowser1->y() > 9)
        hidebrowser();
    else
        showbrowser();
}

void TForm_main::edit_urlKeyPress()
{
    gotourl(base::trim(edit_url->text().toStdString()));
}

void TForm_main::CnButton14Click()
{
    web1->GoBack();
}

void TForm_main::CnButton15Click()
{
    web1->GoForward();
}

void TForm_main::CnButton12Click()
{
    QApplication::clipboard()->setText(qs(base::trim(edit_url->text().toStdString())));
    toast(QStringLiteral("链接已复制"), 1);
}

void TForm_main::GetSourceHTML()
{
    web1->GetSourceHTML([this](const std::string& text) { StringVisitor(text); });
}

void TForm_main::StringVisitor(const std::string& text)
{
    // Delivered on the browser's page thread: the text is handed to the window's thread.
    QMetaObject::invokeMethod(
        this, [this, text] { captureTexts().PageSourceText = text; }, Qt::QueuedConnection);
}

TCustomResponseFilter* TForm_main::web1GetResourceResponseFilter(const std::string& url,
                                                                 const TCefResponse& response)
{
    return FCapture->GetResourceResponseFilter(url, response);
}

void TForm_main::CheckResponseHeaders(const TCefResponse& response)
{
    FCapture->CheckResponseHeaders(response);
}

void TForm_main::Filter_OnFilter(TCustomResponseFilter* Sender, const void* data_in,
                                 std::size_t data_in_size, std::size_t& data_in_read,
                                 void* data_out, std::size_t data_out_size,
                                 std::size_t& data_out_written, int& status)
{
    auto value = static_cast<TCefResponseFilterStatus>(status);
    FCapture->Filter_OnFilter(Sender, data_in, data_in_size, data_in_read, data_out, data_out_size,
                              data_out_written, value);
    status = value;
}

void TForm_main::web1ResourceLoadComplete(const std::string& url, int status)
{
    FCapture->ResourceLoadComplete(url, static_cast<TUrlRequestStatus>(status));
}

void TForm_main::StreamCopyCompleteMsg()
{
    m_session->StreamCopyComplete();
}
