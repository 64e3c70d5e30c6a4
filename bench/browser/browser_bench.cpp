// Prints, each next to a reference measured in the same run, medians of several runs:
//   - CreateBrowser to a ready page, next to the bare browser's start to its first DevTools
//     answer;
//   - LoadURL of the fixture share page to the captured body being in CapturedText, next to
//     the page's own time from navigation start to its script having the body;
//   - PSS of the browser's process tree with the component's page, next to the bare browser
//     started the same way with its first page;
//   - GetSourceHTML of a large page, next to the browser's own serialisation of it.

#include "browser/browser_launch.h"
#include "browser/browser_process.h"
#include "browser/chromium_browser.h"
#include "browser/devtools_connection.h"
#include "browser/response_capture.h"
#include "support/browser_rig.h"
#include "support/temp_dir.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Sums Pss of every process in the browser's process group (its helpers included).
long pssKiB(long long group)
{
    long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        long long ppid = 0;
        long long pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp != group)
            continue;
        std::ifstream smaps(entry.path() / "smaps_rollup");
        while (std::getline(smaps, line)) {
            if (line.rfind("Pss:", 0) == 0)
                total += std::stol(line.substr(4));
        }
    }
    return total;
}

std::vector<std::string> arguments(const std::string& appDir, const std::string& extra)
{
    browser::LaunchOptions options;
    options.appDir = appDir;
    options.extraArgs = extra;
    options.noSandbox = browser::runningAsRoot();
    return browser::browserArguments(options);
}

constexpr double kSourceLimitMs = 5000;

// Asks for the page source and waits for it, `limitMs` at most (a request the browser drops
// is never answered). The text arrives on the page thread, hence the lock.
bool sourceWithin(browser::ChromiumBrowser& browser, double limitMs, std::string& html)
{
    struct Answer
    {
        std::mutex mutex;
        bool got = false;
        std::string text;
    };
    auto answer = std::make_shared<Answer>();
    browser.GetSourceHTML([answer](std::string text) {
        std::lock_guard lock(answer->mutex);
        answer->text = std::move(text);
        answer->got = true;
    });
    const auto start = Clock::now();
    while (msSince(start) < limitMs) {
        {
            std::lock_guard lock(answer->mutex);
            if (answer->got) {
                html = std::move(answer->text);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A page of about `megabytes` MB whose script times the browser's own serialisation of the
// document and writes it into the title ("ser <ms>").
std::string bigPage(int megabytes)
{
    std::string page = "<html><head><title>loading</title></head><body>";
    const std::string row = "<div class=\"row\">视频 item with some text &amp; an entity</div>\n";
    while (page.size() < static_cast<std::size_t>(megabytes) * 1024 * 1024)
        page += row;
    page += "<script>const t0 = performance.now();"
            "const n = document.documentElement.outerHTML.length;"
            "document.title = 'ser ' + (performance.now() - t0).toFixed(0);</script>"
            "</body></html>";
    return page;
}

} // namespace

int main()
{
    const std::string executable = testsupport::TestBrowser();
    if (executable.empty()) {
        std::puts("no Chromium-family browser installed");
        return 1;
    }
    testsupport::FixtureSite site;
    testsupport::TempDir app("vh-bench");
    const int runs = 5;

    // Start to the first answer, and the memory, of the bare browser on its connection.
    std::vector<double> firstAnswer;
    std::vector<double> barePss;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        std::string error;
        auto process = browser::BrowserProcess::start(executable, arguments(app.dir(), ""), error);
        if (!process) {
            std::printf("cannot start %s: %s\n", executable.c_str(), error.c_str());
            return 1;
        }
        browser::DevToolsConnection conn(std::move(process), nullptr, nullptr);
        if (conn.call("Browser.getVersion").ok)
            firstAnswer.push_back(msSince(t0));
        // Its first page has settled by then.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        barePss.push_back(pssKiB(conn.process().pid()) / 1024.0);
        conn.send("Browser.close");
        conn.process().waitForExit(5000);
    }

    // The component: a ready page, several times.
    std::vector<double> ready;
    for (int i = 0; i < runs; ++i) {
        std::atomic<bool> up{false};
        TChromium once;
        once.OnAfterCreated = [&] { up = true; };
        const auto t0 = Clock::now();
        once.CreateBrowser(executable, arguments(app.dir(), site.browserArgs()));
        while (!up && msSince(t0) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (up)
            ready.push_back(msSince(t0));
    }

    // Then capture of the detail answer.
    std::atomic<int> posted{0};
    std::atomic<bool> created{false};
    browser::CaptureTexts texts;
    browser::GuardedText& CapturePattern = texts.CapturePattern;
    std::string& CaptureMarker = texts.CaptureMarker;
    std::string& CapturedText = texts.CapturedText;
    browser::ResponseCapture capture(texts, [&] { ++posted; });
    TChromium browser;
    browser.OnAfterCreated = [&] { created = true; };
    browser.OnGetResourceResponseFilter = [&](const std::string& url, const TCefResponse& r) {
        return capture.GetResourceResponseFilter(url, r);
    };
    browser.OnResourceLoadComplete = [&](const std::string& url, TUrlRequestStatus s) {
        capture.ResourceLoadComplete(url, s);
    };
    CapturePattern.setChangeListener([&](const std::string& p) { browser.SetCapturePattern(p); });

    const auto t0 = Clock::now();
    browser.CreateBrowser(executable, arguments(app.dir(), site.browserArgs()));
    while (!created && msSince(t0) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    CaptureMarker = testsupport::kDetailMarker;
    CapturePattern = testsupport::kDetailPattern;
    struct Row
    {
        std::string mode;
        std::vector<double> captured;
        std::vector<double> page;
    };
    std::vector<Row> rows = {{"plain", {}, {}}, {"gzip", {}, {}}, {"chunked", {}, {}}};
    int unanswered = 0;
    for (auto& row : rows) {
        for (int i = 0; i < runs; ++i) {
            CapturedText.clear();
            int handled = posted;
            const auto start = Clock::now();
            browser.LoadURL("https://www.douyin.com/share/fetch/" + row.mode +
                            "?run=" + std::to_string(i));
            // The window thread's part: take the body at each posted message.
            while (CapturedText.empty() && msSince(start) < 15000) {
                for (; handled < posted; ++handled)
                    capture.StreamCopyComplete();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            row.captured.push_back(msSince(start));
            // The page's own time from its navigation start to having the body.
            // Within a time limit: a browser that drops the requests is not asked for ever.
            std::string title;
            const auto asking = Clock::now();
            while (title.empty() && msSince(asking) < kSourceLimitMs * 3) {
                std::string html;
                if (!sourceWithin(browser, kSourceLimitMs, html)) {
                    ++unanswered;
                    continue;
                }
                const auto at = html.find("<title>done ");
                if (at != std::string::npos)
                    title = html.substr(at + 12, html.find('<', at + 12) - at - 12);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            row.page.push_back(title.empty() ? 0 : std::stod(title));
        }
    }
    std::vector<double> pss;
    for (int i = 0; i < 3; ++i) {
        pss.push_back(pssKiB(browser.ProcessId()) / 1024.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    CapturePattern.setChangeListener(nullptr);

    // GetSourceHTML of a large page, next to the browser's own serialisation of it.
    const int bigMegabytes = 18;
    httplib::Server pages;
    const std::string big = bigPage(bigMegabytes);
    pages.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "text/html; charset=utf-8");
    });
    const int pagesPort = pages.bind_to_any_port("127.0.0.1");
    std::thread pagesThread([&] { pages.listen_after_bind(); });
    browser.LoadURL("http://127.0.0.1:" + std::to_string(pagesPort) + "/big");
    std::vector<double> sourceMs;
    double serialiseMs = -1;
    const auto bigStart = Clock::now();
    while (sourceMs.size() < 3 && msSince(bigStart) < 60000) {
        std::string html;
        const auto asked = Clock::now();
        if (!sourceWithin(browser, 20000, html)) {
            ++unanswered;
            continue;
        }
        const auto at = html.find("<title>ser ");
        if (at == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue; // still loading
        }
        sourceMs.push_back(msSince(asked));
        serialiseMs = std::stod(html.substr(at + 11));
    }
    pages.stop();
    pagesThread.join();

    std::printf("browser: %s, %d runs each, medians\n", executable.c_str(), runs);
    std::printf("%-46s %11s %12s\n", "", "measured", "reference");
    std::printf("%-46s %8.0f ms %9.0f ms  (the bare browser's first answer)\n",
                "CreateBrowser to ready page", median(ready), median(firstAnswer));
    for (const auto& row : rows)
        std::printf("%-46s %8.0f ms %9.0f ms  (the page's own time to its body)\n",
                    ("LoadURL to CapturedText, " + row.mode).c_str(), median(row.captured),
                    median(row.page));
    std::printf("%-46s %8.0f MB %9.0f MB  (the bare browser, its first page)\n",
                "PSS of the browser's process tree, one page", median(pss), median(barePss));
    std::printf("%-46s %8.0f ms %9.0f ms  (the browser's own serialisation)\n",
                ("GetSourceHTML of a " + std::to_string(bigMegabytes) + " MB page").c_str(),
                median(sourceMs), serialiseMs);
    std::printf("%-46s %8d\n", "source requests left unanswered (time limit)", unanswered);
    return 0;
}
