// The browser component against the real Chromium: capture of the fixture detail answer for
// fetch and XMLHttpRequest, page source, address changes, popups, history, closing, a browser
// that is killed, pages that never settle, and a fresh page that leaves the old one behind.

#include "browser/browser_launch.h"
#include "browser/chromium_browser.h"
#include "browser/response_capture.h"
#include "support/browser_rig.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::kPageGotBody;

// Records what the browser's threads report, for the test thread to wait on.
struct Recorder
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> addresses; // (address, main frame)
    std::vector<std::string> popups;
    int created = 0;
    int closed = 0;
    int beforeClose = 0;
    int gone = 0;
    int faults = 0; // OnFault calls
    int postedCopies = 0;
    std::string source;

    template <typename F> void update(F f)
    {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
};

class BrowserTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_executable = testsupport::TestBrowser();
        if (m_executable.empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        auto& r = m_rec;
        m_browser.OnAfterCreated = [&r] { r.update([&] { ++r.created; }); };
        m_browser.OnAddressChange = [&r](const std::string& url, bool main) {
            r.update([&] { r.addresses.emplace_back(url, main); });
        };
        m_browser.OnBeforePopup = [this](const std::string& url) {
            m_rec.update([&] { m_rec.popups.push_back(url); });
            if (!url.empty())
                m_browser.LoadURL(url);
        };
        m_browser.OnClose = [&r] { r.update([&] { ++r.closed; }); };
        m_browser.OnBeforeClose = [&r] { r.update([&] { ++r.beforeClose; }); };
        m_browser.OnBrowserGone = [&r] { r.update([&] { ++r.gone; }); };
        m_browser.OnFault = [&r] { r.update([&] { ++r.faults; }); };
        m_browser.OnGetResourceResponseFilter = [this](const std::string& url,
                                                       const TCefResponse& response) {
            return m_capture.GetResourceResponseFilter(url, response);
        };
        m_browser.OnResourceLoadComplete = [this](const std::string& url, TUrlRequestStatus s) {
            m_capture.ResourceLoadComplete(url, s);
        };
        CapturePattern.setChangeListener(
            [this](const std::string& pattern) { m_browser.SetCapturePattern(pattern); });
        ASSERT_TRUE(start());
    }

    void TearDown() override
    {
        CapturePattern.setChangeListener(nullptr);
        CapturePattern.clear();
        CaptureMarker.clear();
        CapturedText.clear();
    }

    bool start()
    {
        browser::LaunchOptions options;
        options.appDir = m_app.dir();
        options.extraArgs = m_site.browserArgs();
        options.noSandbox = browser::runningAsRoot();
        const int before = m_rec.created;
        if (!m_browser.CreateBrowser(m_executable, browser::browserArguments(options)))
            return false;
        return m_rec.waitFor([&] { return m_rec.created > before; }) && m_browser.BrowserId() != 0;
    }

    bool waitForAddress(const std::string& url)
    {
        return m_rec.waitFor([&] {
            for (const auto& [address, main] : m_rec.addresses) {
                if (main && address == url)
                    return true;
            }
            return false;
        });
    }

    std::string source()
    {
        m_rec.update([&] { m_rec.source.clear(); });
        m_browser.GetSourceHTML(
            [this](const std::string& text) { m_rec.update([&] { m_rec.source = text; }); });
        m_rec.waitFor([&] { return !m_rec.source.empty(); }, 5s);
        std::lock_guard lock(m_rec.mutex);
        return m_rec.source;
    }

    // Polls the page source until it contains `text` (the page's scripts run on their own).
    bool sourceContains(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (source().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The window thread's part: handles the posted "stream copy complete" messages.
    void handleCopies()
    {
        int posted = 0;
        {
            std::lock_guard lock(m_rec.mutex);
            posted = m_rec.postedCopies;
        }
        for (; m_handled < posted; ++m_handled)
            m_capture.StreamCopyComplete();
    }

    testsupport::TempDir m_app{"vh-browser"};
    testsupport::FixtureSite m_site;
    std::string m_executable;
    Recorder m_rec;
    int m_handled = 0;
    browser::CaptureTexts m_texts;
    browser::GuardedText& CapturePattern = m_texts.CapturePattern;
    std::string& CaptureMarker = m_texts.CaptureMarker;
    std::string& CapturedText = m_texts.CapturedText;
    browser::ResponseCapture m_capture{m_texts,
                                       [this] { m_rec.update([&] { ++m_rec.postedCopies; }); }};
    TChromium m_browser; // last: its threads stop before the rest goes
};

TEST_F(BrowserTest, CapturesTheDetailAnswerForFetchAndXhrAndThePageStillGetsIt)
{
    CaptureMarker = testsupport::kDetailMarker;
    CapturePattern = testsupport::kDetailPattern;
    const std::string expected = testsupport::DetailBody();
    for (const char* api : {"fetch", "xhr"}) {
        for (const char* mode : {"plain", "gzip", "chunked"}) {
            SCOPED_TRACE(std::string(api) + " " + mode);
            CapturedText.clear();
            m_browser.LoadURL(std::string("https://www.douyin.com/share/") + api + "/" + mode);
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            while (CapturedText.empty() && std::chrono::steady_clock::now() < deadline) {
                handleCopies();
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_TRUE(CapturedText == expected) << CapturedText.size() << " bytes captured";
            EXPECT_TRUE(sourceContains(kPageGotBody)) << "the page receives the body unchanged";
            const std::string html = source();
            EXPECT_NE(html.find("<video crossorigin=\"anonymous\""), std::string::npos);
        }
    }

    // Without the marker nothing is accepted; with the pattern cleared nothing is paused.
    CapturedText = "kept";
    m_browser.LoadURL("https://www.douyin.com/share/fetch/nomarker");
    EXPECT_TRUE(sourceContains(kPageGotBody));
    handleCopies();
    EXPECT_EQ(CapturedText, "kept");

    CapturePattern.clear();
    int copiesBefore = 0;
    {
        std::lock_guard lock(m_rec.mutex);
        copiesBefore = m_rec.postedCopies;
    }
    m_browser.LoadURL("https://www.douyin.com/share/xhr/plain");
    EXPECT_TRUE(sourceContains(kPageGotBody));
    std::lock_guard lock(m_rec.mutex);
    EXPECT_EQ(m_rec.postedCopies, copiesBefore);
}

// A site that refuses (403, 429, 461) the page itself or the data answer the capture waits for
// is told; other statuses and other answers are not.
TEST_F(BrowserTest, RefusalsOfThePageOrItsDataAnswerAreCounted)
{
    auto countReaches = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (m_browser.RefusalCount() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return m_browser.RefusalCount() == n;
    };
    const std::string base = "https://nav.fixture.test";
    CaptureMarker = testsupport::kDetailMarker;
    CapturePattern = testsupport::kDetailPattern;
    m_browser.LoadURL("https://www.douyin.com/share/fetch/status461");
    ASSERT_TRUE(countReaches(1));
    EXPECT_EQ(m_browser.LastRefusal(), 461);
    m_browser.LoadURL(base + "/status/429");
    ASSERT_TRUE(countReaches(2));
    EXPECT_EQ(m_browser.LastRefusal(), 429);

    // A missing page, a failing server and a refused answer nobody waits for are no refusal.
    for (const char* path : {"/status/404", "/status/500"}) {
        m_browser.LoadURL(base + path);
        ASSERT_TRUE(waitForAddress(base + path));
    }
    CapturePattern.clear();
    m_browser.LoadURL("https://www.douyin.com/share/xhr/status403");
    ASSERT_TRUE(sourceContains("<div id=\"out\">page-bad-body</div>"));
    m_browser.LoadURL(base + "/status/403");
    ASSERT_TRUE(countReaches(3));
    EXPECT_EQ(m_browser.LastRefusal(), 403);
}

TEST_F(BrowserTest, AddressesPopupsAndHistory)
{
    const std::string base = "https://nav.fixture.test";
    // Sub-frame addresses are reported as such.
    m_browser.LoadURL(base + "/frames");
    ASSERT_TRUE(waitForAddress(base + "/frames"));
    EXPECT_TRUE(m_rec.waitFor([&] {
        for (const auto& [address, main] : m_rec.addresses) {
            if (!main && address == base + "/page/inner")
                return true;
        }
        return false;
    }));

    // A window.open popup and a target=_blank link both open in this page.
    m_browser.LoadURL(base + "/popup");
    ASSERT_TRUE(waitForAddress(base + "/popup"));
    ASSERT_TRUE(sourceContains("blank</a>"));
    auto click = [&](int x, int y) {
        for (const char* type : {"mousePressed", "mouseReleased"})
            m_browser.SendPageCommand("Input.dispatchMouseEvent", {{"type", type},
                                                                   {"x", x},
                                                                   {"y", y},
                                                                   {"button", "left"},
                                                                   {"buttons", 1},
                                                                   {"clickCount", 1}});
    };
    click(100, 40);
    EXPECT_TRUE(waitForAddress(base + "/page/popped"));
    m_browser.LoadURL(base + "/popup");
    ASSERT_TRUE(sourceContains("blank</a>"));
    click(100, 100);
    EXPECT_TRUE(waitForAddress(base + "/page/blank"));
    {
        std::lock_guard lock(m_rec.mutex);
        EXPECT_EQ(m_rec.popups,
                  (std::vector<std::string>{base + "/page/popped", base + "/page/blank"}));
    }
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">blank</h1>")) << "the popup's page is shown here";

    // Back and forward through the history; forward at the end does nothing.
    m_rec.update([&] { m_rec.addresses.clear(); });
    m_browser.GoBack();
    EXPECT_TRUE(waitForAddress(base + "/popup"));
    m_browser.GoForward();
    EXPECT_TRUE(waitForAddress(base + "/page/blank"));
    m_browser.GoForward();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">blank</h1>"));

    // A desktop user agent, nothing that tells the page it is automated.
    m_browser.LoadURL(base + "/ua");
    ASSERT_TRUE(sourceContains("webdriver="));
    const std::string html = source();
    EXPECT_EQ(html.find("Headless"), std::string::npos) << html;
    EXPECT_NE(html.find("Chrome/"), std::string::npos);
    EXPECT_NE(html.find("webdriver=false"), std::string::npos);
}

TEST_F(BrowserTest, SourceAskedDuringALoadComesFromTheNewDocument)
{
    const std::string base = "https://nav.fixture.test";
    m_browser.LoadURL(base + "/page/first");
    ASSERT_TRUE(sourceContains("<title>first</title>"));

    // The next page does not answer: until it does, the old document is the one shown, and
    // it must not be read as the new page's.
    m_browser.LoadURL(base + "/slow");
    std::vector<std::string> answers;
    m_browser.GetSourceHTML([this, &answers](std::string text) {
        m_rec.update([&] { answers.push_back(std::move(text)); });
    });
    EXPECT_FALSE(m_rec.waitFor([&] { return !answers.empty(); }, 1500ms));

    // A load that does commit answers the waiting request from its document (which may
    // still be parsing). The slow page holds the navigation for 10 s, and a busy machine
    // adds to that.
    m_browser.LoadURL(base + "/page/second");
    ASSERT_TRUE(m_rec.waitFor([&] { return !answers.empty(); }, 45s));
    {
        std::lock_guard lock(m_rec.mutex);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].find("<title>first</title>"), std::string::npos) << answers[0];
    }
    EXPECT_TRUE(sourceContains("<title>second</title>"));
    EXPECT_EQ(m_browser.FaultCount(), 0) << "a slow server is no stuck page";
}

// The string an expression yields comes back as it is; anything else comes back empty.
TEST_F(BrowserTest, EvaluatesAnExpressionInThePage)
{
    m_browser.LoadURL("https://nav.fixture.test/page/shown");
    ASSERT_TRUE(sourceContains("<title>shown</title>"));
    struct Case
    {
        const char* expression;
        const char* yields;
    };
    for (const Case c : {
             Case{"(window.st = {parts: [1, 2]}, document.getElementById('name').textContent)",
                  "shown"},
             Case{"JSON.stringify(window.st)", "{\"parts\":[1,2]}"},
             Case{"JSON.stringify(window.missing)", ""},
             Case{"(function () { throw new Error('no'); })()", ""},
             Case{"42", ""},
         }) {
        SCOPED_TRACE(c.expression);
        auto answer = std::make_shared<std::optional<std::string>>();
        m_browser.EvaluateString(c.expression, [this, answer](std::string text) {
            m_rec.update([&] { *answer = std::move(text); });
        });
        ASSERT_TRUE(m_rec.waitFor([&] { return answer->has_value(); }));
        std::lock_guard lock(m_rec.mutex);
        EXPECT_EQ(**answer, c.yields);
    }
}

TEST_F(BrowserTest, ItsOwnErrorPagesAreChinese)
{
    // Port 9 on the loopback: nothing listens there, so the browser shows its error page.
    m_browser.LoadURL("http://127.0.0.1:9/");
    EXPECT_TRUE(sourceContains("无法访问此网站")) << source();
}

TEST_F(BrowserTest, AnAddressAskedWhileALostBrowserStartsAgainOpensInTheNewOne)
{
    // The batch asks for its next link whenever it comes, also between the loss of the
    // browser and the start of the new one (here: while the loss is being told).
    m_browser.OnBrowserGone = [this] {
        m_browser.LoadURL("https://nav.fixture.test/page/again");
        m_rec.update([&] { ++m_rec.gone; });
    };
    ::kill(static_cast<pid_t>(m_browser.ProcessId()), SIGKILL);
    ASSERT_TRUE(m_rec.waitFor([&] { return m_rec.gone == 1 && m_rec.created == 2; }));
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">again</h1>")) << source();
}

TEST_F(BrowserTest, ClosesWhileAPageLoadsAndSurvivesAKilledBrowser)
{
    // A killed browser is told, and started again by the component with the same switches.
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(m_browser.ProcessId()), SIGKILL);
    ASSERT_TRUE(m_rec.waitFor([&] { return m_rec.gone == 1 && m_rec.created == 2; }));
    RecordProperty("killed_browser_back_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - killedAt)
                                        .count()));
    EXPECT_EQ(m_browser.BrowserId(), 2);
    EXPECT_EQ(m_rec.beforeClose, 0) << "a crash is no close";
    EXPECT_EQ(m_browser.FaultCount(), 1);
    EXPECT_TRUE(m_rec.waitFor([&] { return m_rec.faults == 1; }));
    EXPECT_EQ(m_browser.LastFault(), browser::BrowserFault::Exited);
    m_browser.LoadURL("https://nav.fixture.test/page/again");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">again</h1>"));

    // Closing during a load that does not finish: close, then before close with id 0.
    m_browser.LoadURL("https://nav.fixture.test/slow");
    std::this_thread::sleep_for(300ms);
    m_browser.CloseBrowser(true);
    m_browser.CloseBrowser(true); // a second request changes nothing
    ASSERT_TRUE(m_rec.waitFor([&] { return m_rec.beforeClose == 1; }, 10s));
    EXPECT_EQ(m_rec.closed, 1);
    EXPECT_EQ(m_browser.BrowserId(), 0);
    EXPECT_EQ(m_rec.gone, 1);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(m_browser.HasBrowser()) << "a closed browser is not started again";
    EXPECT_EQ(m_browser.FaultCount(), 1);

    // No browser program: creation does not start.
    EXPECT_FALSE(m_browser.CreateBrowser("", {}));
    EXPECT_FALSE(m_browser.CreateBrowser("/nonexistent/chromium", {}));
    EXPECT_FALSE(m_browser.HasBrowser());
}

TEST_F(BrowserTest, AStoppedBrowserIsEndedAndStartedAgain)
{
    // A browser that answers nothing at all (its process stopped): once the page has not
    // answered for the answer time (20 s), the browser is ended and a new one started.
    const auto pid = static_cast<pid_t>(m_browser.ProcessId());
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(m_rec.waitFor([&] { return m_rec.gone == 1 && m_rec.created == 2; }, 60s));
    EXPECT_EQ(m_browser.FaultCount(), 1);
    EXPECT_TRUE(m_rec.waitFor([&] { return m_rec.faults == 1; }));
    EXPECT_EQ(m_browser.LastFault(), browser::BrowserFault::Unresponsive);
    EXPECT_NE(m_browser.ProcessId(), pid);
    m_browser.LoadURL("https://nav.fixture.test/page/again");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">again</h1>"));
}

TEST_F(BrowserTest, DismissesDialogsAndMendsAStuckOrCrashedPage)
{
    const std::string base = "https://nav.fixture.test";
    auto click = [&](int x, int y) {
        for (const char* type : {"mousePressed", "mouseReleased"})
            m_browser.SendPageCommand("Input.dispatchMouseEvent", {{"type", type},
                                                                   {"x", x},
                                                                   {"y", y},
                                                                   {"button", "left"},
                                                                   {"buttons", 1},
                                                                   {"clickCount", 1}});
    };
    // Each fault is told as it is counted; a stuck page is one that leaves a probe unanswered
    // for 20 s.
    auto faultsReach = [&](int n) {
        return m_rec.waitFor([&] { return m_rec.faults == n && m_browser.FaultCount() == n; }, 45s);
    };

    // Each dialog is closed as it opens, without a yes: confirm gives false, prompt null.
    m_browser.LoadURL(base + "/dialogs");
    EXPECT_TRUE(sourceContains("answers=,false,<")) << source();
    // A page that asks before it is left (once the user has touched it) is left.
    m_browser.LoadURL(base + "/leave");
    ASSERT_TRUE(sourceContains("<h1>leave</h1>"));
    click(20, 20);
    m_browser.LoadURL(base + "/page/left");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">left</h1>"));
    EXPECT_EQ(m_browser.FaultCount(), 0);

    // A page stuck in a script answers nothing: it is noticed, its renderer is ended, and the
    // next address loads in a new one, in the same browser.
    m_browser.LoadURL(base + "/endless");
    ASSERT_TRUE(waitForAddress(base + "/endless"));
    const auto stuckAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(faultsReach(1));
    const auto noticedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - stuckAt)
                               .count();
    RecordProperty("stuck_page_noticed_ms", static_cast<int>(noticedMs));
    EXPECT_EQ(m_browser.LastFault(), browser::BrowserFault::Unresponsive);
    m_browser.LoadURL(base + "/page/after");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">after</h1>"));

    // A killed renderer: the page shows its next address in a new one.
    int killed = 0;
    for (pid_t pid : testsupport::ProcessesMentioning(m_app.dir() + "cef109"))
        if (testsupport::CommandLineOf(pid).find("--type=renderer") != std::string::npos)
            killed += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(faultsReach(2));
    EXPECT_EQ(m_browser.LastFault(), browser::BrowserFault::Exited);
    m_browser.LoadURL(base + "/page/again");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">again</h1>"));
    EXPECT_EQ(m_browser.BrowserId(), 1);
    EXPECT_EQ(m_rec.gone, 0);
    EXPECT_EQ(browser::browserFaultReason(browser::BrowserFault::Unresponsive), "浏览器无响应");
    EXPECT_EQ(browser::browserFaultReason(browser::BrowserFault::Exited), "浏览器已退出");
}

TEST_F(BrowserTest, APageThatNeverSettlesIsToldOncePerLoad)
{
    const std::string base = "https://nav.fixture.test";
    // Redirects the browser gives up on, and a page that replaces itself as soon as it shows.
    int faults = 0;
    for (const char* page : {"/redirect/0", "/hops"}) {
        SCOPED_TRACE(page);
        m_browser.LoadURL(base + page);
        ASSERT_TRUE(m_rec.waitFor([&] { return m_rec.faults == faults + 1; }));
        ++faults;
        EXPECT_EQ(m_browser.LastFault(), browser::BrowserFault::Unsettled);
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(m_browser.FaultCount(), faults);
    }
    // A few documents after one load are no fault.
    m_browser.LoadURL(base + "/page/first");
    ASSERT_TRUE(waitForAddress(base + "/page/first"));
    m_browser.LoadURL(base + "/popup");
    ASSERT_TRUE(sourceContains("blank</a>"));
    EXPECT_EQ(m_browser.FaultCount(), faults);
    EXPECT_EQ(browser::browserFaultReason(browser::BrowserFault::Unsettled), "页面不断跳转");
}

TEST_F(BrowserTest, AFreshPageLeavesTheOldOnesDialogsScriptsAndNavigationsBehind)
{
    const std::string base = "https://nav.fixture.test";
    auto showsNext = [&] {
        return source().find("<h1 id=\"name\">next</h1>") != std::string::npos;
    };
    // Each of these pages holds a navigation of the same page to the same site for ever.
    for (const char* page : {"/alerts", "/endless", "/hops"}) {
        SCOPED_TRACE(page);
        m_browser.LoadURL(base + page);
        ASSERT_TRUE(waitForAddress(base + page));
        std::this_thread::sleep_for(300ms);
        // A source read that the old page keeps waiting is not answered, and holds nothing.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        m_browser.GetSourceHTML([answered](std::string) { *answered = true; });
        std::this_thread::sleep_for(200ms);
        m_browser.ResetPage();
        m_browser.LoadURL(base + "/page/next");
        EXPECT_TRUE(sourceContains("<h1 id=\"name\">next</h1>"));
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(showsNext()) << "the old page reached the fresh one";
        if (std::string(page) != "/hops")
            EXPECT_FALSE(*answered);
        m_rec.update([&] { m_rec.addresses.clear(); });
    }
    EXPECT_NE(m_browser.LastFault(), browser::BrowserFault::Unresponsive);

    // The fresh page has the old one's user agent, and its capture.
    m_browser.ResetPage();
    m_browser.LoadURL(base + "/ua");
    ASSERT_TRUE(sourceContains("webdriver="));
    EXPECT_EQ(source().find("Headless"), std::string::npos);
    CaptureMarker = testsupport::kDetailMarker;
    CapturePattern = testsupport::kDetailPattern;
    m_browser.ResetPage();
    m_browser.LoadURL("https://www.douyin.com/share/fetch/plain");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (CapturedText.empty() && std::chrono::steady_clock::now() < deadline) {
        handleCopies();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(CapturedText == testsupport::DetailBody()) << CapturedText.size() << " bytes";

    // A page that has shown nothing since it was made stays.
    m_browser.ResetPage();
    m_browser.ResetPage();
    m_browser.LoadURL(base + "/page/last");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">last</h1>"));
    EXPECT_EQ(m_browser.BrowserId(), 1);
}

} // namespace

namespace {

// Reads the page source of `page`, waiting `limit` at most.
std::string sourceOf(browser::ChromiumBrowser& page, std::chrono::milliseconds limit)
{
    auto answer = std::make_shared<Recorder>();
    page.GetSourceHTML(
        [answer](std::string text) { answer->update([&] { answer->source = text; }); });
    answer->waitFor([&] { return !answer->source.empty(); }, limit);
    std::lock_guard lock(answer->mutex);
    return answer->source;
}

} // namespace

// A further page of the same browser runs apart from the first: a navigation that hangs there
// holds none of its commands, its refusals and faults are its own, and it follows the browser
// through a crash and a start anew.
TEST_F(BrowserTest, AFurtherPageRunsApartFromTheFirst)
{
    Recorder further;
    TChromium page;
    page.OnAfterCreated = [&] { further.update([&] { ++further.created; }); };
    page.OnBrowserGone = [&] { further.update([&] { ++further.gone; }); };
    page.OnAddressChange = [&](const std::string& url, bool main) {
        further.update([&] { further.addresses.emplace_back(url, main); });
    };
    ASSERT_FALSE(page.CreateBrowser("", {}));
    ASSERT_TRUE(page.OpenPageIn(m_browser));
    ASSERT_TRUE(further.waitFor([&] { return further.created == 1; }));
    EXPECT_NE(page.BrowserId(), 0);
    EXPECT_FALSE(page.OpenPageIn(m_browser)) << "one page per component";

    const std::string base = "https://nav.fixture.test";
    // The first page's navigation is not answered for 10 s.
    m_browser.LoadURL(base + "/slow");
    std::this_thread::sleep_for(300ms);
    const auto asked = std::chrono::steady_clock::now();
    page.LoadURL(base + "/page/apart");
    std::string html;
    for (int i = 0; i < 40 && html.find("<h1 id=\"name\">apart</h1>") == std::string::npos; ++i) {
        html = sourceOf(page, 2s);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(html.find("<h1 id=\"name\">apart</h1>"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "held by the other page";

    page.LoadURL(base + "/status/429");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (page.RefusalCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(page.RefusalCount(), 1);
    EXPECT_EQ(m_browser.RefusalCount(), 0);
    EXPECT_EQ(m_browser.FaultCount(), 0);

    // The browser is killed: both pages are told, and both are there again in the new one.
    ::kill(static_cast<pid_t>(m_browser.ProcessId()), SIGKILL);
    ASSERT_TRUE(further.waitFor([&] { return further.gone == 1 && further.created == 2; }));
    ASSERT_TRUE(m_rec.waitFor([&] { return m_rec.gone == 1 && m_rec.created == 2; }));
    EXPECT_EQ(page.FaultCount(), 1);
    EXPECT_EQ(page.LastFault(), browser::BrowserFault::Exited);
    page.LoadURL(base + "/page/again");
    html.clear();
    for (int i = 0; i < 40 && html.find("<h1 id=\"name\">again</h1>") == std::string::npos; ++i) {
        html = sourceOf(page, 2s);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(html.find("<h1 id=\"name\">again</h1>"), std::string::npos);

    // Closing the further page leaves the browser and its first page.
    page.CloseBrowser(true);
    ASSERT_TRUE(further.waitFor([&] { return page.BrowserId() == 0; }, 5s));
    EXPECT_NE(m_browser.BrowserId(), 0);
    m_browser.LoadURL(base + "/page/still");
    EXPECT_TRUE(sourceContains("<h1 id=\"name\">still</h1>"));
}
