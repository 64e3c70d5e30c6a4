#pragma once

#include "resolve/site_methods.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

// A list page on a simulated clock: the first list answer comes `latency` ms after the load
// (unless `answerOnLoad` is off: a page whose first items are in its state), each further one
// `latency` ms after a turn of the wheel or a click, while answers are left. A page source
// asked for is delivered at once, holding `pageSource`. An answer "verify" or "login" is the
// page turning into the site's verification or login page.
class ListPageHost : public SiteMethodHost
{
public:
    std::deque<std::string> answers;
    std::string address = "https://www.douyin.com/user/x";
    int latency = 300;
    bool answerOnLoad = true;
    std::string pageSource;
    int now = 0;
    int scrolls = 0;
    std::vector<std::string> clicks;
    int sourceRequests = 0;
    std::vector<std::string> status;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> captures;

    void loadAddress(const std::string&) override
    {
        if (answerOnLoad)
            schedule();
    }
    void wait(int ms) override { waitForData(ms); }
    // An answer "429" is the site refusing the request with that status: nothing is captured.
    int waitForData(int ms) override
    {
        const int start = now;
        if (m_sourceAsked) {
            m_sourceAsked = false;
            m_source = pageSource;
            ++m_deliveries;
            return 0;
        }
        now += ms;
        if (m_dueAt >= 0 && m_dueAt <= now) {
            now = std::max(start, m_dueAt);
            if (answers.front() == "429")
                ++m_refusals;
            else if (answers.front() == "verify")
                pageSource =
                    "<html><head><title>验证码中间页</title></head><body>请完成下列验证后继续"
                    "</body>";
            else if (answers.front() == "login")
                address = "https://sso.douyin.com/login/?service=https://www.douyin.com/user/x";
            else
                m_captured = answers.front();
            answers.pop_front();
            m_dueAt = -1;
        }
        return now - start;
    }
    std::uint64_t pageSourceDeliveries() override { return m_deliveries; }
    int refusalCount() override { return m_refusals; }
    void scrollPage() override
    {
        ++scrolls;
        loadNext();
    }
    void clickText(const std::string& text) override
    {
        clicks.push_back(text);
        loadNext();
    }
    void setCapture(const std::string& pattern, const std::string& marker) override
    {
        captures.emplace_back(pattern, marker);
        m_captured.clear();
    }
    std::string capturedText() override { return m_captured; }
    void requestPageSource() override
    {
        ++sourceRequests;
        m_sourceAsked = true;
    }
    std::string pageSourceText() override { return m_source; }
    void clearPageSourceText() override { m_source.clear(); }
    std::string pageAddress() override { return address; }
    void appendLog(const std::string& line) override { log.push_back(line); }
    void showStatus(const std::string& text) override { status.push_back(text); }
    bool testMode() override { return false; }
    std::string logDir() override { return {}; }

private:
    void loadNext()
    {
        if (m_dueAt < 0)
            schedule();
    }
    void schedule()
    {
        if (!answers.empty())
            m_dueAt = now + latency;
    }
    int m_dueAt = -1;
    int m_refusals = 0;
    bool m_sourceAsked = false;
    std::uint64_t m_deliveries = 0;
    std::string m_source;
    std::string m_captured;
};
