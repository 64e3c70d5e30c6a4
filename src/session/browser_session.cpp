#include "session/browser_session.h"

#include "session/allocator.h"
#include "session/waits.h"

#include <QMetaObject>

#include <chrono>

namespace session {

namespace {

// How long a browser may take to show its page.
constexpr int kStartTimeoutMs = 30000;
// Starts of a browser that does not come up before the batch gives up.
constexpr int kStartAttempts = 3;
// How long a browser that did not come up may take to go.
constexpr int kCloseTimeoutMs = 5000;

} // namespace

BrowserSession::BrowserSession(std::function<void()> postStreamCopyComplete)
    : m_capture(m_texts, postStreamCopyComplete ? std::move(postStreamCopyComplete)
                                                : std::function<void()>([this] {
                                                      QMetaObject::invokeMethod(
                                                          this, [this] { StreamCopyComplete(); },
                                                          Qt::QueuedConnection);
                                                  }))
{
    // Before the browser layer's threads are there.
    limitAllocatorArenas();
    m_browser = std::make_unique<TChromium>();
    m_browser->OnGetResourceResponseFilter = [this](const std::string& url,
                                                    const TCefResponse& response) {
        return m_capture.GetResourceResponseFilter(url, response);
    };
    m_browser->OnResourceLoadComplete = [this](const std::string& url, TUrlRequestStatus status) {
        m_capture.ResourceLoadComplete(url, status);
    };
    m_browser->OnAfterCreated = [this] {
        wake();
        if (OnAfterCreated)
            OnAfterCreated();
    };
    m_browser->OnBrowserGone = [this] {
        wake();
        if (OnBrowserGone)
            OnBrowserGone();
    };
    m_browser->OnFault = [this] { wake(); };
    // The browser pauses responses for the pattern the site step sets.
    m_texts.CapturePattern.setChangeListener(
        [b = m_browser.get()](const std::string& pattern) { b->SetCapturePattern(pattern); });
}

BrowserSession::~BrowserSession()
{
    m_texts.CapturePattern.setChangeListener(nullptr);
    m_browser.reset(); // asks the browser to close, ends it when it does not, stops its threads
}

void BrowserSession::wake()
{
    // Any event ends the dispatcher's sleep, and the waits look at their condition then.
    QMetaObject::invokeMethod(
        this, [] {}, Qt::QueuedConnection);
}

bool BrowserSession::create(const BrowserStart& start)
{
    m_start = start;
    m_started = true;
    browser::LaunchOptions launch = start.launch;
    launch.profile = takeProfile(launch.appDir);
    return m_browser->CreateBrowser(start.executable, browser::browserArguments(launch));
}

bool BrowserSession::start(const BrowserStart& start, std::string& error)
{
    m_start = start;
    m_started = true;
    if (start.executable.empty()) {
        error = "未找到浏览器（安装 Chromium，或用 VIDHARBOR_BROWSER 指定）";
        return false;
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (startOnce(start))
            return true;
        if (interruptSignal() != 0 || closeRequested())
            break;
    }
    error = "浏览器无法启动：" + start.executable;
    return false;
}

int BrowserSession::takeProfile(const std::string& appDir)
{
    // Other programs (a window, command-line runs) may hold profile folders of the
    // installation. The one taken stays this session's for every start of its browser, unless
    // a browser still runs in it (one a program that ended left behind, or this session's own
    // that would not go).
    const int held = m_profile.profile();
    if (held == 0 || browser::profileInUse(browser::profileFolders(appDir, held).userData))
        m_profile = browser::freeProfile(appDir, held + 1);
    return m_profile.profile();
}

bool BrowserSession::startOnce(const BrowserStart& start)
{
    if (m_browser->HasBrowser()) {
        m_browser->CloseBrowser(true);
        delaysUntil(kCloseTimeoutMs, [this] { return !m_browser->HasBrowser(); });
    }
    // Once its own browser has gone, the session's folder is free for the new one.
    browser::LaunchOptions launch = start.launch;
    launch.profile = takeProfile(launch.appDir);
    if (!m_browser->CreateBrowser(start.executable, browser::browserArguments(launch)))
        return false;
    delaysUntil(kStartTimeoutMs, [this] { return running() || !m_browser->Starting(); });
    if (running())
        return true;
    // One that did not come up in time is not left behind.
    m_browser->CloseBrowser(true);
    delaysUntil(kCloseTimeoutMs, [this] { return !m_browser->HasBrowser(); });
    return false;
}

bool BrowserSession::openPageIn(BrowserSession& owner)
{
    m_furtherPage = m_browser->OpenPageIn(owner.browser());
    return m_furtherPage;
}

bool BrowserSession::running() const
{
    return m_browser->BrowserId() != 0;
}

bool BrowserSession::ensureRunning(const BrowserStart& first, std::string& error)
{
    // A browser lost a moment ago is started again by the component itself.
    if (!running() && m_browser->Starting())
        delaysUntil(kStartTimeoutMs, [this] { return running() || !m_browser->Starting(); });
    if (!running() && m_furtherPage)
        delaysUntil(kStartTimeoutMs, [this] { return running(); });
    if (running())
        return true;
    if (interruptSignal() != 0 || closeRequested()) {
        error = "已停止";
        return false;
    }
    if (m_furtherPage) {
        error = browser::browserFaultReason(browser::BrowserFault::Exited);
        return false;
    }
    return start(m_started ? BrowserStart(m_start) : first, error);
}

int BrowserSession::faultCount() const
{
    return m_browser->FaultCount();
}

std::string BrowserSession::faultSince(int mark) const
{
    if (m_browser->FaultCount() == mark)
        return {};
    return browser::browserFaultReason(m_browser->LastFault());
}

int BrowserSession::refusalCount() const
{
    return m_browser->RefusalCount();
}

int BrowserSession::refusalSince(int mark) const
{
    return m_browser->RefusalCount() == mark ? 0 : m_browser->LastRefusal();
}

void BrowserSession::resetPage()
{
    m_browser->ResetPage();
}

void BrowserSession::load(const std::string& address)
{
    ++m_loads;
    m_browser->LoadURL(address);
}

void BrowserSession::requestPageSource()
{
    const std::uint64_t load = m_loads;
    // Delivered on the browser's page thread; taken over on this one. The text (pages run to
    // megabytes) is moved, not copied, on its way.
    m_browser->GetSourceHTML([this, load](std::string text) {
        QMetaObject::invokeMethod(
            this,
            [this, load, text = std::move(text)]() mutable {
                if (load != m_loads)
                    return;
                m_texts.PageSourceText = std::move(text);
                ++m_deliveries;
            },
            Qt::QueuedConnection);
    });
}

void BrowserSession::evaluate(const std::string& expression,
                              std::function<void(std::string)> answer)
{
    m_browser->EvaluateString(expression, [this, answer = std::move(answer)](std::string text) {
        QMetaObject::invokeMethod(
            this, [answer, text = std::move(text)]() mutable { answer(std::move(text)); },
            Qt::QueuedConnection);
    });
}

void BrowserSession::setCapture(const std::string& pattern, const std::string& marker)
{
    m_texts.CapturePattern = pattern;
    m_texts.CaptureMarker = marker;
    m_texts.CapturedText.clear();
}

void BrowserSession::StreamCopyComplete()
{
    m_capture.StreamCopyComplete();
}

} // namespace session
