#pragma once

// The browser component: one headless Chromium process driven over the DevTools pipe, one page
// in it. Page events (created, address change, popup, close, before close, page source) run on
// the layer's page thread; network events (choosing a response to filter, the filtered data,
// load complete) on its network thread. Neither is the owner's thread: handlers only post to
// it or take FStreamCS.

#include "browser/ResponseFilterUnit.h"
#include "browser/devtools_connection.h"
#include "browser/response_capture.h"
#include "browser/worker_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace browser {

// What went wrong with the browser or its page while it was in use.
enum class BrowserFault
{
    None,
    Unresponsive, // the page, with its document there, left a probe unanswered for
                  // kAnswerTimeoutMs
    Exited,       // the page's renderer or the browser process went away unasked
    Unsettled,    // the page kept navigating: more than kMostDocuments documents since its
                  // address was loaded, or a chain of redirects the browser gave up on
};

// The reason a link fails with: "浏览器无响应", "浏览器已退出", "页面不断跳转"; empty for None.
std::string browserFaultReason(BrowserFault fault);

// A page that has its document and leaves a probe this long without an answer is stuck. A page
// with a navigation in flight answers nothing until the new document is there (a slow server
// holds it as long as it likes): it is not probed meanwhile, and never taken for stuck.
inline constexpr int kAnswerTimeoutMs = 20000;
// More documents than this after one load is a page that never settles.
inline constexpr int kMostDocuments = 10;

struct ScreencastFrame
{
    std::string jpegBase64;
    int deviceWidth = 0; // the page's size in CSS pixels the frame shows
    int deviceHeight = 0;
};

class ChromiumBrowser
{
public:
    ChromiumBrowser();
    ~ChromiumBrowser();
    ChromiumBrowser(const ChromiumBrowser&) = delete;
    ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

    // Set before CreateBrowser.
    std::function<void()> OnAfterCreated;
    std::function<void(const std::string& url, bool isMainFrame)> OnAddressChange;
    // Every popup is refused; the handler sees its target address (may be empty).
    std::function<void(const std::string& targetUrl)> OnBeforePopup;
    std::function<void()> OnClose;
    std::function<void()> OnBeforeClose;
    // The browser went away without being asked to close (it crashed or was killed).
    std::function<void()> OnBrowserGone;
    std::function<TCustomResponseFilter*(const std::string& url, const TCefResponse& response)>
        OnGetResourceResponseFilter;
    std::function<void(const std::string& url, TUrlRequestStatus status)> OnResourceLoadComplete;
    std::function<void(const ScreencastFrame& frame)> OnScreencastFrame;
    // A fault was noticed (FaultCount has grown); called on one of the layer's threads.
    std::function<void()> OnFault;

    // Starts the browser process and its page; false when it did not start (no browser
    // program, or the component already holds a browser).
    bool CreateBrowser(const std::string& executable, const std::vector<std::string>& arguments);
    // Opens a further page in the browser that `owner` started, instead of a browser of its
    // own: a page target with its own session, capture, threads, watchdog and faults, whose
    // commands never wait for the owner's page or another one's. It goes with the owner's
    // browser (OnBrowserGone) and opens again in the browser the owner starts anew
    // (OnAfterCreated). `owner` must outlive it. False when the component holds a browser or
    // a page already.
    bool OpenPageIn(ChromiumBrowser& owner);
    // Starts navigating the page and returns at once; nothing without a browser.
    void LoadURL(const std::string& url);
    // Replaces the page by a fresh one (a new page target showing about:blank, with the view,
    // the capture and the user agent of the old one) and closes the old one, so that nothing
    // the old page does (a dialog, a script, a navigation) reaches what is loaded next. Returns
    // at once: an address loaded meanwhile opens in the fresh page, and source requests made
    // before it are not answered. Nothing when the page has shown nothing since it was made.
    void ResetPage();
    void GoBack();
    void GoForward();
    // Asks the browser to close; OnClose and then, once the process has ended, OnBeforeClose
    // follow. `force` closes without asking the page (the only way this layer closes).
    void CloseBrowser(bool force);
    // 0 while the component holds no ready browser.
    int BrowserId() const { return m_browserId; }
    bool HasBrowser() const;
    // A browser is on its way up: being created, or a lost one about to be started again.
    bool Starting() const;
    // The rendered main frame's HTML, delivered later on the page thread (the visitor may
    // keep the text it is handed); nothing without a browser. A request made while a
    // navigation that LoadURL started has not yet replaced the document is answered from the
    // new document once it is there, never from the old one.
    void GetSourceHTML(std::function<void(std::string)> visitor);
    // Evaluates a script expression in the main frame of the document shown and hands the
    // string it yields to `answer`, once, on one of the layer's threads (or at once): empty when
    // it yields none (another value, an exception) or there is no page to ask.
    void EvaluateString(const std::string& expression, std::function<void(std::string)> answer);

    // Responses whose address contains the pattern are paused for capture; empty stops it.
    void SetCapturePattern(const std::string& pattern);

    // The view: the page's viewport and the screencast follow the widget's size.
    void SetViewSize(int width, int height);
    void SetScreencast(bool on);
    // A page command sent without waiting (input events of the view).
    void SendPageCommand(const std::string& method, const Json& params);
    // The same, its answer handed to `onAnswer` on the page's command thread.
    void SendPageCommand(const std::string& method, const Json& params,
                         std::function<void(const CommandResult&)> onAnswer);

    long long ProcessId() const;

    // Faults noticed since the component was made: a count that grows by one for each, and
    // the last one. The component mends each by itself: a stuck page has its renderer ended,
    // a page whose renderer went away loads its next address in a new one, and a browser
    // that went away after it was ready is started again with the same program and switches
    // (OnBrowserGone, then OnAfterCreated). A page that keeps navigating is told once per
    // load, and left to the next load or ResetPage.
    int FaultCount() const { return m_faultCount; }
    BrowserFault LastFault() const { return m_lastFault; }
    // Answers the site refused since the component was made: the page's own document, or a
    // response whose address contains the capture pattern, with the status 403, 429 or 461.
    // A count that grows by one for each, and the status of the last one.
    int RefusalCount() const { return m_refusalCount; }
    int LastRefusal() const { return m_lastRefusal; }
    // The address of the document the main frame shows since the last LoadURL (after its
    // redirects); empty until its first document is there.
    std::string MainFrameAddress() const;

private:
    enum class State
    {
        None,
        Creating,
        Ready,
        Closing
    };

    void setUp(std::shared_ptr<DevToolsConnection> connection, int generation);
    // The page is attached: it is made ready with the component's settings.
    void pageReady(int generation);
    // A further page: opened in the owner's browser when it is ready, on the page thread.
    void openPage();
    void setUpFurtherPage(std::shared_ptr<DevToolsConnection> conn, int generation);
    void ownerGone();
    void closeFurtherPage(const std::shared_ptr<DevToolsConnection>& conn);
    // The owner's further page that a session or a target belongs to; null when none. Called
    // with m_pagesMutex held.
    ChromiumBrowser* pageOfSessionLocked(const std::string& sessionId) const;
    ChromiumBrowser* pageOfTargetLocked(const std::string& targetId) const;
    std::string attachPage(DevToolsConnection& conn, const std::string& targetId);
    void replacePage(const std::shared_ptr<DevToolsConnection>& conn, int generation);
    void routeEvent(const std::string& method, const Json& params, const std::string& sessionId);
    void onGone(int generation);
    void onAttached(const Json& params);
    void onFramePaused(const Json& params);
    void onNavigated(const std::string& method, const Json& params);
    void noteNavigation(const std::string& method, const Json& params);
    void noteResponse(const Json& params);
    void navigateLocked(const std::string& url);
    void goHistory(int step);
    void readSource(const std::function<void(std::string)>& visitor);
    struct SourceRead
    {
        enum Outcome
        {
            Text,
            NoText, // the page gave none this time (a document on its way out)
            NoPage, // no page to read, or it does not answer
        } outcome;
        std::string text;
    };
    SourceRead readSourceOnce(const std::string& page);
    bool pageReadableLocked(const std::string& page) const;
    std::shared_ptr<DevToolsConnection> connection() const;
    void pageCommandLocked(const std::string& method, const Json& params,
                           std::function<void(const CommandResult&)> onAnswer = {});
    void applyCapturePatternLocked();
    void applyScreencastLocked();
    void applyViewSizeLocked();
    void noteFault(BrowserFault fault);
    // `navigations`: m_navigationStarts when the unanswered command was sent.
    void pageUnresponsive(const std::shared_ptr<DevToolsConnection>& conn,
                          const std::string& session, int generation, int navigations);
    void onPageCrashed(const std::shared_ptr<DevToolsConnection>& conn, const std::string& session);
    void watchLoop();
    void watchTick();

    mutable std::mutex m_mutex;
    State m_state = State::None;
    std::atomic<int> m_browserId{0};
    std::atomic<bool> m_destroying{false};
    int m_generation = 0;
    int m_lastBrowserId = 0;
    std::shared_ptr<DevToolsConnection> m_connection;
    std::string m_targetId;
    std::string m_sessionId;
    std::set<std::string> m_popupSessions;
    std::string m_capturePattern;
    Json m_userAgentOverride;
    std::string m_pendingUrl;
    // The page has been navigated or used since it was made, and a fresh one is being made.
    bool m_pageUsed = false;
    bool m_replacing = false;
    // The main frame has a navigation in flight (from its start to its commit, or its end
    // without one), and how many have started; a probe answered late because one started
    // meanwhile says nothing about the page.
    bool m_navigating = false;
    int m_navigationStarts = 0;
    // Documents the main frame showed since the last load, whose number tells the answer to
    // its navigation from an older one's, and whether it was found to keep navigating.
    int m_documents = 0;
    std::string m_mainFrameAddress;
    int m_loads = 0;
    bool m_unsettled = false;
    // Page thread: LoadURL's navigation has not committed yet; the source requests waiting
    // for it.
    bool m_awaitingCommit = false;
    std::vector<std::function<void(std::string)>> m_sourceAfterCommit;
    bool m_screencast = false;
    int m_viewWidth = 1183;
    int m_viewHeight = 576;
    // What the browser was started with, for starting it again.
    std::string m_executable;
    std::vector<std::string> m_arguments;
    // A stuck page's renderer is being ended: its crash is no new fault, and the browser is
    // ended when the crash does not come by the deadline.
    bool m_recovering = false;
    bool m_killedForFault = false;
    bool m_restarting = false; // a lost browser is being started again by the component
    std::chrono::steady_clock::time_point m_recoveryDeadline;
    // The page's renderer went away; it answers nothing until it shows a new document.
    bool m_pageCrashed = false;
    std::atomic<int> m_faultCount{0};
    std::atomic<BrowserFault> m_lastFault{BrowserFault::None};
    std::atomic<int> m_refusalCount{0};
    std::atomic<int> m_lastRefusal{0};

    // A further page knows the component whose browser it is in; that one knows its further
    // pages, and routes their events to them.
    ChromiumBrowser* m_owner = nullptr;
    mutable std::mutex m_pagesMutex;
    std::vector<ChromiumBrowser*> m_pages;

    WorkerThread m_pageThread{"page thread"};
    WorkerThread m_networkThread{"network thread"};
    WorkerThread m_commandThread{"command thread"};

    // The watchdog asks the page a trivial question every second while it is ready.
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::thread m_watchdog; // last: it starts once everything above is there
};

// The Fetch domain's address pattern that matches every address containing `text`.
std::string fetchPatternContaining(const std::string& text);
// A desktop Chrome user agent for the browser's own one: no "Headless" in it.
std::string desktopUserAgent(const std::string& browserUserAgent);

} // namespace browser

// The main window's browser component (`web1`).
class TChromium : public browser::ChromiumBrowser
{
};
