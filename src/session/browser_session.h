#pragma once

// One page of the hidden browser with its response capture: the browser component (`web1`),
// the capture texts of that page, the load generation that tells a page source of the current
// load from an earlier one, and the browser's start and faults. Every front end runs its links
// on one of these; everything runs on the thread that made it, and the browser's threads hand
// their results over through queued calls.

#include "browser/browser_launch.h"
#include "browser/chromium_browser.h"
#include "browser/response_capture.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace session {

// What the browser is started with.
struct BrowserStart
{
    std::string executable;        // empty: none was found
    browser::LaunchOptions launch; // the profile folder is chosen at the start
};

class BrowserSession : public QObject
{
public:
    // `postStreamCopyComplete` carries the capture's "stream copy complete" message to this
    // thread, which then calls StreamCopyComplete(); by default a queued call does.
    explicit BrowserSession(std::function<void()> postStreamCopyComplete = {});
    ~BrowserSession() override; // closes the browser and waits for it (a few seconds at most)
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    TChromium& browser() { return *m_browser; }
    browser::CaptureTexts& texts() { return m_texts; }
    browser::ResponseCapture& capture() { return m_capture; }

    // Starts the browser in a profile folder no other program holds (taken for as long as the
    // session lives) and returns at once; false when it could not be started.
    bool create(const BrowserStart& start);
    // Starts it the same way and waits until its page is ready. False with the reason when it
    // did not come up.
    bool start(const BrowserStart& start, std::string& error);
    // Opens this session's page in the browser of `owner` instead of a browser of its own
    // (see ChromiumBrowser::OpenPageIn) and returns at once; `owner` must outlive it. Such a
    // page goes and comes back with the owner's browser, which starts itself again.
    bool openPageIn(BrowserSession& owner);
    bool running() const;
    // Waits while a browser that went away (or is still coming up) starts by itself, and
    // starts it anew with the last start's values (`first` when there was none) when it does
    // not come. A page in another session's browser only waits for its page. False with the
    // reason.
    bool ensureRunning(const BrowserStart& first, std::string& error);

    // Faults of the browser so far, and the reason of the last one when there were more than
    // `mark` ("浏览器无响应", "浏览器已退出", "页面不断跳转"); empty when there were not.
    int faultCount() const;
    std::string faultSince(int mark) const;

    // Answers the site refused so far (403, 429, 461 on the page or on the captured data
    // answer), and the status of the last one when there were more than `mark`; 0 when not.
    int refusalCount() const;
    int refusalSince(int mark) const;

    // A fresh page for what comes next: nothing the page did so far (a dialog, a script, a
    // navigation) reaches it. Returns at once; a load that follows opens in the fresh page.
    void resetPage();
    // Loads an address in the page (a new load generation) and returns at once.
    void load(const std::string& address);
    // Asks for the main frame's source; it replaces PageSourceText later, unless a newer
    // load began meanwhile.
    void requestPageSource();
    // The address of the document the page shows since the last load (after its redirects);
    // empty until it has one.
    std::string pageAddress() const { return m_browser->MainFrameAddress(); }
    // Sources of the current load taken into PageSourceText.
    std::uint64_t sourceDeliveries() const { return m_deliveries; }
    // Asks the page for the string a script expression yields; `answer` gets it later on this
    // thread (empty when it yields none).
    void evaluate(const std::string& expression, std::function<void(std::string)> answer);

    // CapturePattern := pattern, CaptureMarker := marker, CapturedText emptied.
    void setCapture(const std::string& pattern, const std::string& marker);
    // The capture's message handler: takes finished bodies over into CapturedText.
    void StreamCopyComplete();

    // Handlers the front end sets, called on the browser's page thread after the session's
    // own bookkeeping.
    std::function<void()> OnAfterCreated;
    std::function<void()> OnBrowserGone;

private:
    bool startOnce(const BrowserStart& start);
    // The number of the profile folder this session holds, taken on the first call.
    int takeProfile(const std::string& appDir);
    // Wakes a wait of this thread that watches the browser.
    void wake();

    // Held until the session ends, after its browser has gone.
    browser::ProfileLock m_profile;
    browser::CaptureTexts m_texts;
    browser::ResponseCapture m_capture;
    std::unique_ptr<TChromium> m_browser;
    BrowserStart m_start;
    bool m_started = false;
    bool m_furtherPage = false;
    std::uint64_t m_loads = 0;
    std::uint64_t m_deliveries = 0;
};

} // namespace session
