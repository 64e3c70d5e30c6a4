#pragma once

// The site steps of a link run on a browser session: its page, its capture texts and its
// faults; what the front end shows of them goes through a SiteView.

#include "resolve/site_methods.h"
#include "session/browser_session.h"

#include <string>

namespace session {

// Thrown out of every wait once the program is asked to end (the window's close, Ctrl-C): the
// link in progress ends there. No std::exception, so that no handler of a step's own failures
// takes it for one.
struct Interrupted
{
};

// What a front end does with the lines and state of a running link.
class SiteView
{
public:
    virtual ~SiteView() = default;
    // A line of the status log, and the status line showing the item being fetched.
    virtual void appendLog(const std::string& line) = 0;
    virtual void showStatus(const std::string& text) = 0;
    // Whether test mode is on at this moment, and the folder of its dumps.
    virtual bool testMode() = 0;
    virtual std::string logDir() = 0;
    // The program is to end: the link in progress stops where it is.
    virtual bool interrupted() = 0;
};

class SessionSiteHost : public SiteMethodHost
{
public:
    SessionSiteHost(BrowserSession& session, SiteView& view, bool fixedWait,
                    resolve::VideoQuality quality = resolve::VideoQuality::Best);

    void loadAddress(const std::string& address) override;
    void wait(int ms) override;
    int waitForData(int ms) override;
    std::uint64_t pageSourceDeliveries() override;
    bool fixedWait() override { return m_fixedWait; }
    resolve::VideoQuality videoQuality() override { return m_quality; }
    void setCapture(const std::string& pattern, const std::string& marker) override;
    std::string capturedText() override;
    void requestPageSource() override;
    std::string pageSourceText() override;
    void clearPageSourceText() override;
    std::string pageVariable(const std::string& name) override;
    void scrollPage() override;
    void clickText(const std::string& text) override;
    int refusalCount() override { return m_session.refusalCount(); }
    std::string pageAddress() override { return m_session.pageAddress(); }
    void appendLog(const std::string& line) override { m_view.appendLog(line); }
    void showStatus(const std::string& text) override { m_view.showStatus(text); }
    bool testMode() override { return m_view.testMode(); }
    std::string logDir() override { return m_view.logDir(); }

    // A browser that died or got stuck, or a page that kept navigating, while the link ran is
    // that link's failure (the next link has a fresh page): throws its reason.
    void throwOnBrowserFault() const;

private:
    // After every wait: an interrupted program or a failed browser ends the link.
    void afterWait() const;

    BrowserSession& m_session;
    SiteView& m_view;
    bool m_fixedWait;
    resolve::VideoQuality m_quality;
    const int m_faults; // the browser's faults when the link began
};

} // namespace session
