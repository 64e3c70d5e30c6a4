#include "app/headless_session.h"

#include "browser/capture_texts.h"
#include "download/file_fetcher.h"
#include "session/waits.h"
#include "settings/settings.h"

#include <QCoreApplication>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace app {

namespace {

// How long a browser may take to show its page.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// Starts in another profile folder when two programs took the same free one at once.
constexpr int kStartAttempts = 3;

void throwWhenInterrupted()
{
    if (interruptSignal() != 0)
        throw Interrupted();
}

} // namespace

void installInterruptHandlers()
{
    session::installInterruptHandlers();
}

int interruptSignal()
{
    return session::interruptSignal();
}

int waitProcessingEvents(int ms, const std::function<bool()>& done)
{
    throwWhenInterrupted();
    // An interrupt ends the wait at once.
    const int waited = delaysUntil(ms, done);
    throwWhenInterrupted();
    return waited;
}

HeadlessBrowser::HeadlessBrowser()
    : m_capture([this] {
          QMetaObject::invokeMethod(
              &m_context, [this] { m_capture.StreamCopyComplete(); }, Qt::QueuedConnection);
      })
{
    m_capture.FFilter->OnFilter = [this](TCustomResponseFilter* sender, const void* in,
                                         std::size_t inSize, std::size_t& inRead, void* out,
                                         std::size_t outSize, std::size_t& outWritten,
                                         TCefResponseFilterStatus& status) {
        m_capture.Filter_OnFilter(sender, in, inSize, inRead, out, outSize, outWritten, status);
    };
    CapturePattern.clear();
    CaptureMarker.clear();
    CapturedText.clear();
    PageSourceText.clear();
}

HeadlessBrowser::~HeadlessBrowser()
{
    CapturePattern.setChangeListener(nullptr);
    m_browser.reset(); // asks the browser to close, ends it when it does not, stops its threads
}

bool HeadlessBrowser::start(const std::string& executable, const browser::LaunchOptions& options,
                            std::string& error)
{
    if (executable.empty()) {
        error = "未找到浏览器（安装 Chromium，或用 VIDHARBOR_BROWSER 指定）";
        return false;
    }
    int profile = browser::freeProfile(options.appDir);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (startOnce(executable, options, profile))
            return true;
        if (interruptSignal() != 0)
            break;
        profile = browser::freeProfile(options.appDir, profile + 1);
    }
    error = "浏览器无法启动：" + executable;
    return false;
}

bool HeadlessBrowser::startOnce(const std::string& executable, browser::LaunchOptions options,
                                int profile)
{
    CapturePattern.setChangeListener(nullptr);
    m_browser.reset();
    m_browser = std::make_unique<browser::ChromiumBrowser>();
    m_browser->OnGetResourceResponseFilter = [this](const std::string& url,
                                                    const TCefResponse& response) {
        return m_capture.GetResourceResponseFilter(url, response);
    };
    m_browser->OnResourceLoadComplete = [this](const std::string& url, TUrlRequestStatus status) {
        m_capture.ResourceLoadComplete(url, status);
    };
    // The waits look at the fault count once this thread has handled an event.
    m_browser->OnFault = [this] {
        QMetaObject::invokeMethod(
            &m_context, [] {}, Qt::QueuedConnection);
    };
    CapturePattern.setChangeListener(
        [b = m_browser.get()](const std::string& pattern) { b->SetCapturePattern(pattern); });

    options.profile = profile;
    if (!m_browser->CreateBrowser(executable, browser::browserArguments(options)))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (m_browser->BrowserId() == 0 && m_browser->HasBrowser() &&
           std::chrono::steady_clock::now() < deadline && interruptSignal() == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_browser->BrowserId() != 0;
}

bool HeadlessBrowser::running() const
{
    return m_browser && m_browser->BrowserId() != 0;
}

bool HeadlessBrowser::waitUntilReady()
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (m_browser && !running() && m_browser->HasBrowser() &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throwWhenInterrupted();
    }
    return running();
}

int HeadlessBrowser::faultCount() const
{
    return m_browser ? m_browser->FaultCount() : 0;
}

std::string HeadlessBrowser::faultSince(int mark) const
{
    if (!m_browser || m_browser->FaultCount() == mark)
        return {};
    return browser::browserFaultReason(m_browser->LastFault());
}

void HeadlessBrowser::load(const std::string& address)
{
    ++m_loads;
    if (m_browser)
        m_browser->LoadURL(address);
}

void HeadlessBrowser::requestPageSource()
{
    if (!m_browser)
        return;
    const std::uint64_t load = m_loads;
    // Delivered on the browser's page thread; taken over on this one.
    m_browser->GetSourceHTML([this, load](const std::string& text) {
        QMetaObject::invokeMethod(
            &m_context,
            [this, load, text] {
                if (load == m_loads) {
                    PageSourceText = text;
                    ++m_deliveries;
                }
            },
            Qt::QueuedConnection);
    });
}

HeadlessSiteHost::HeadlessSiteHost(HeadlessBrowser& browser, LinkLog& log, bool testMode,
                                   std::string logDir)
    : m_browser(browser), m_log(log), m_testMode(testMode), m_logDir(std::move(logDir)),
      m_faults(browser.faultCount())
{
}

void HeadlessSiteHost::loadAddress(const std::string& address)
{
    m_browser.load(address);
}

int HeadlessSiteHost::waitForData(int ms)
{
    const std::uint64_t captures = CapturedTextAccepted;
    const std::uint64_t sources = m_browser.sourceDeliveries();
    const int waited = waitProcessingEvents(ms, [this, captures, sources] {
        return CapturedTextAccepted != captures || m_browser.sourceDeliveries() != sources ||
               !m_browser.faultSince(m_faults).empty();
    });
    throwOnBrowserFault();
    return waited;
}

std::uint64_t HeadlessSiteHost::pageSourceDeliveries()
{
    return m_browser.sourceDeliveries();
}

bool HeadlessSiteHost::fixedWait()
{
    return isfixedwait == 1;
}

void HeadlessSiteHost::wait(int ms)
{
    waitProcessingEvents(ms);
    throwOnBrowserFault();
}

void HeadlessSiteHost::throwOnBrowserFault() const
{
    if (const std::string reason = m_browser.faultSince(m_faults); !reason.empty())
        throw std::runtime_error(reason);
}

void HeadlessSiteHost::setCapture(const std::string& pattern, const std::string& marker)
{
    CapturePattern = pattern;
    CaptureMarker = marker;
    CapturedText.clear();
}

std::string HeadlessSiteHost::capturedText()
{
    return CapturedText;
}

void HeadlessSiteHost::requestPageSource()
{
    m_browser.requestPageSource();
}

std::string HeadlessSiteHost::pageSourceText()
{
    return PageSourceText;
}

void HeadlessSiteHost::clearPageSourceText()
{
    PageSourceText.clear();
}

void HeadlessSiteHost::appendLog(const std::string& line)
{
    m_log.line(line);
}

void HeadlessSiteHost::showStatus(const std::string& text)
{
    m_log.status(text);
}

bool HeadlessSiteHost::testMode()
{
    return m_testMode;
}

std::string HeadlessSiteHost::logDir()
{
    return m_logDir;
}

HeadlessDownloadHost::HeadlessDownloadHost(LinkLog& log, download::FetchOptions options)
    : m_log(log), m_options(std::move(options))
{
}

void HeadlessDownloadHost::appendLog(const std::string& line)
{
    m_log.line(line);
}

download::FetchResult HeadlessDownloadHost::fetch(const std::string& url,
                                                  const std::string& referer,
                                                  const std::string& path,
                                                  std::int64_t minimumBytes)
{
    download::FetchOptions options = m_options;
    options.minimumBytes = minimumBytes;
    std::int64_t total = 0;
    download::FetchEvents events;
    events.onBegin = [this, &total](std::int64_t announced) {
        total = announced;
        m_log.transfer(0, total);
    };
    events.onProgress = [this, &total](std::int64_t soFar) { m_log.transfer(soFar, total); };
    events.onIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    // An interrupted transfer ends at once and takes its temporary file along; the item's
    // other parts are not begun.
    events.cancelRequested = [] { return interruptSignal() != 0; };
    const download::FetchResult result = download::fetchFile(url, referer, path, options, events);
    throwWhenInterrupted();
    return result;
}

} // namespace app
