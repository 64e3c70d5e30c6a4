#pragma once

// What the command line runs the per-link pipeline on instead of the main window: the hidden
// browser with its response capture and page source, and the two hosts of the site steps and
// the output step. Everything runs on the thread of the QCoreApplication; the browser's
// threads hand their results over through queued calls, as they do to the window.

#include "browser/browser_launch.h"
#include "browser/chromium_browser.h"
#include "browser/response_capture.h"
#include "download/item_download.h"
#include "resolve/site_methods.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

// Thrown out of every wait once Ctrl-C (or a termination request) has arrived: the link in
// progress ends there, its temporary file goes with the fetch. No std::exception, so that no
// handler of a step's own failures takes it for one.
struct Interrupted
{
};

// Installs the handlers of SIGINT and SIGTERM; a second signal ends the program at once.
void installInterruptHandlers();
// The signal that asked the program to stop, 0 while none has.
int interruptSignal();

// Processes the application's events for `ms` milliseconds (once for 0), or until `done()`
// holds; returns the milliseconds that passed. Throws Interrupted.
int waitProcessingEvents(int ms, const std::function<bool()>& done = {});

// The hidden browser of one command-line run.
class HeadlessBrowser
{
public:
    HeadlessBrowser();
    ~HeadlessBrowser(); // closes the browser and waits for it (a few seconds at most)
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    // Starts the browser in the first profile folder no other browser holds and waits until
    // its page is ready. False with the reason when it did not come up.
    bool start(const std::string& executable, const browser::LaunchOptions& options,
               std::string& error);
    bool running() const;
    // Waits while a browser that went away starts again by itself; true once it is ready.
    bool waitUntilReady();
    // Faults of the browser so far, and the reason of the last one when there were more than
    // `mark` ("浏览器无响应", "浏览器已退出"); empty when there were not.
    int faultCount() const;
    std::string faultSince(int mark) const;

    void load(const std::string& address);
    // Asks for the main frame's source; a source of an earlier page is dropped.
    void requestPageSource();
    // Sources taken over so far.
    std::uint64_t sourceDeliveries() const { return m_deliveries; }

private:
    bool startOnce(const std::string& executable, browser::LaunchOptions options, int profile);

    QObject m_context; // receives the browser's queued calls; none outlives it
    browser::ResponseCapture m_capture;
    std::unique_ptr<browser::ChromiumBrowser> m_browser;
    std::uint64_t m_loads = 0;
    std::uint64_t m_deliveries = 0;
};

// Where the lines of one link go: the progress display and the link's record.
class LinkLog
{
public:
    virtual ~LinkLog() = default;
    virtual void line(const std::string& text) = 0;
    virtual void status(const std::string& text) = 0;
    virtual void transfer(std::int64_t soFar, std::int64_t total) = 0;
};

class HeadlessSiteHost : public SiteMethodHost
{
public:
    HeadlessSiteHost(HeadlessBrowser& browser, LinkLog& log, bool testMode, std::string logDir);

    void loadAddress(const std::string& address) override;
    void wait(int ms) override;
    int waitForData(int ms) override;
    std::uint64_t pageSourceDeliveries() override;
    bool fixedWait() override;
    void setCapture(const std::string& pattern, const std::string& marker) override;
    std::string capturedText() override;
    void requestPageSource() override;
    std::string pageSourceText() override;
    void clearPageSourceText() override;
    void appendLog(const std::string& line) override;
    void showStatus(const std::string& text) override;
    bool testMode() override;
    std::string logDir() override;

private:
    // A browser that died or got stuck while the link ran is that link's failure; it mends
    // itself for the next one.
    void throwOnBrowserFault() const;

    HeadlessBrowser& m_browser;
    LinkLog& m_log;
    bool m_testMode;
    std::string m_logDir;
    const int m_faults; // the browser's faults when the link began
};

class HeadlessDownloadHost : public DownloadHost
{
public:
    HeadlessDownloadHost(LinkLog& log, download::FetchOptions options);

    void appendLog(const std::string& line) override;
    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes) override;
    // No page is shown without a window.
    void showPage(const std::string&) override {}

private:
    LinkLog& m_log;
    download::FetchOptions m_options;
};

} // namespace app
