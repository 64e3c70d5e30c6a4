// A batch of 20 links, five per site, through the real main window and browser against the
// demo sites on 127.0.0.1, run three times with the watched data wait and three times with the
// fixed rounds of "兼容等待（每轮固定2秒）", in turns. For each site, medians of the runs:
// seconds per link with each, the page's own load time (first request of the page to its
// scripts having the data) and the download time (first media request to the last media
// byte), all from the same process. With a second
// argument, a batch of that many links follows, and its first and last 20 links are compared.
//
//   batch_bench [video KiB] [links of the long batch] [fixed | long]
// ("fixed": the long batch with the fixed rounds; "long": the long batch alone)

#include "browser/chromium_browser.h"
#include "download/batch_driver.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"
#include "settings/settings.h"
#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

struct Link
{
    DemoItem item;
    std::vector<std::string> media; // its media file names
};

// Links of `perSite` items per site, in turns; `tag` keeps the ids of one batch apart from
// another's.
std::vector<Link> batchLinks(int perSite, int tag)
{
    std::vector<Link> links;
    for (int i = 0; i < perSite; ++i) {
        const std::string n = std::to_string(tag * 1000 + i);
        // Videos all: the demo's special Douyin items have ids beginning with 730.
        const std::string dy = "732000000000" + std::string(7 - n.size(), '0') + n;
        links.push_back(
            {DouyinItem(dy), {DouyinVideoName(dy), DouyinMusicName(dy), DouyinCoverName(dy)}});
        const std::string ks = "3xbench" + n;
        links.push_back({KuaishouItem(ks), {KuaishouVideoName(ks), KuaishouCoverName(ks)}});
        const std::string xhs =
            "65770a1b0000000" + std::string(5 - std::min<std::size_t>(n.size(), 5), '0') + n;
        links.push_back(
            {XiaohongshuItem(xhs), {XiaohongshuVideoName(xhs), XiaohongshuCoverName(xhs)}});
        const std::string bili = "BV1bench" + n;
        links.push_back(
            {BilibiliItem(bili),
             {BilibiliVideoName(bili), BilibiliAudioName(bili), BilibiliCoverName(bili)}});
    }
    return links;
}

// The first time an event containing `what` was seen after `from`; -1 when none was.
double firstEvent(const std::vector<DemoSites::Event>& events, const std::string& what,
                  double from = 0)
{
    for (const auto& e : events)
        if (e.seconds >= from && e.what.find(what) != std::string::npos)
            return e.seconds;
    return -1;
}

double lastEvent(const std::vector<DemoSites::Event>& events, const std::string& what,
                 double from = 0, double to = 1e18)
{
    double last = -1;
    for (const auto& e : events)
        if (e.seconds >= from && e.seconds <= to && e.what.find(what) != std::string::npos)
            last = e.seconds;
    return last;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Figures
{
    int links = 0;
    double perLink = 0, pageLoad = 0, download = 0;
};

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// One batch through the window: when each link started and ended, on the demo sites' clock.
struct Run
{
    double from = 0, to = 0;
    std::map<std::string, double> started, ended;
    std::vector<long> residentAfter; // KiB, after each link, in batch order
};

Run runBatch(TForm_main& form, DemoSites& sites, const std::vector<Link>& links)
{
    std::string box;
    for (const Link& l : links)
        box += l.item.link + "\r\n";
    form.setMemo1Text(box);

    const auto origin = Clock::now();
    sites.record("bench-run");
    const double sitesAtOrigin = sites.events().back().seconds;
    auto now = [&] {
        return sitesAtOrigin + std::chrono::duration<double>(Clock::now() - origin).count();
    };
    Run run;
    run.from = now();
    run.residentAfter.assign(links.size(), 0);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!CurrentLink.empty() && !run.started.count(CurrentLink))
            run.started[CurrentLink] = now();
        const QString log = form.Memo2->toPlainText();
        for (std::size_t r = 1; r <= links.size(); ++r)
            if (!run.ended.count(links[r - 1].item.link) &&
                log.contains(QStringLiteral("第%1个下载完成").arg(r))) {
                run.ended[links[r - 1].item.link] = now();
                run.residentAfter[r - 1] = residentKiB();
            }
    });
    watch.start(5);
    form.but_doClick();
    watch.stop();
    run.to = now();
    for (std::size_t r = 1; r <= links.size(); ++r)
        if (!run.ended.count(links[r - 1].item.link)) {
            run.ended[links[r - 1].item.link] = run.to;
            run.residentAfter[r - 1] = residentKiB();
        }
    return run;
}

// Per site: seconds per link, page load and download of one run.
std::map<std::string, Figures> siteFigures(const Run& run, const std::vector<Link>& links,
                                           const std::vector<DemoSites::Event>& events,
                                           int& missing)
{
    std::map<std::string, Figures> bySite;
    for (const Link& l : links) {
        const std::string& link = l.item.link;
        const double pageAsked = firstEvent(events, "page " + link.substr(8) + "?t=", run.from);
        const double ready =
            firstEvent(events, "ready " + l.item.site + " " + l.item.id, pageAsked);
        double firstMedia = -1, lastMedia = -1;
        for (const std::string& m : l.media) {
            // The program's own fetch is the last request of the file (the browser may have
            // loaded a cover while showing the page).
            const double b = lastEvent(events, "media-begin " + m, run.from, run.to);
            const double e = lastEvent(events, "media-end " + m, run.from, run.to);
            if (b < 0 || e < 0) {
                ++missing;
                continue;
            }
            firstMedia = firstMedia < 0 ? b : std::min(firstMedia, b);
            lastMedia = std::max(lastMedia, e);
        }
        Figures& f = bySite[l.item.site];
        ++f.links;
        f.perLink += run.ended.at(link) - run.started.at(link);
        f.pageLoad += ready > 0 && pageAsked > 0 ? ready - pageAsked : 0;
        f.download += lastMedia > 0 ? lastMedia - firstMedia : 0;
    }
    return bySite;
}

// The first and the last `n` links of a long run: seconds per link and memory.
void printLongRun(const Run& run, const std::vector<Link>& links, std::size_t n)
{
    auto seconds = [&](std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += run.ended.at(links[i].item.link) - run.started.at(links[i].item.link);
        return sum / static_cast<double>(to - from);
    };
    auto resident = [&](std::size_t from, std::size_t to) {
        long most = 0;
        for (std::size_t i = from; i < to; ++i)
            most = std::max(most, run.residentAfter[i]);
        return most / 1024.0;
    };
    const std::size_t total = links.size();
    std::printf("\n%zu links in one batch (goal: the last %zu cost no more than the first %zu)\n",
                total, n, n);
    std::printf("%-16s %8s %16s\n", "", "s/link", "window RSS (MB)");
    std::printf("%-16s %8.2f %16.1f\n", ("first " + std::to_string(n)).c_str(), seconds(0, n),
                resident(0, n));
    std::printf("%-16s %8.2f %16.1f\n", ("last " + std::to_string(n)).c_str(),
                seconds(total - n, total), resident(total - n, total));
    std::printf("window RSS (MB) after link");
    for (std::size_t i = n; i <= total; i += n)
        std::printf("  %zu: %.1f", i, run.residentAfter[i - 1] / 1024.0);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const int videoKiB = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int longLinks = argc > 2 ? std::atoi(argv[2]) : 0;
    QApplication application(argc, argv);
    if (TestBrowser().empty()) {
        std::fprintf(stderr, "batch_bench: no Chromium-family browser installed\n");
        return 1;
    }
    TempDir certs{"vh-bench-certs"};
    TempDir app{"vh-bench-app"};
    DemoSites sites(certs.path());
    sites.setMediaForExtension(".mp4", std::string(static_cast<std::size_t>(videoKiB) * 1024, 'v'));
    sites.setMediaForExtension(".mp3", std::string(512 * 1024, 'a'));
    // Bilibili's streams stay the demo's real ones: filler could not be joined.
    sites.setMediaForExtension(".jpg", std::string(64 * 1024, 'c'));
    setenv("VIDHARBOR_BROWSER_ARGS", sites.browserArgs().c_str(), 1);
    setenv("VIDHARBOR_CA_FILE", sites.caFile().c_str(), 1);
    // The window reads the service's addresses from its folder's service.ini.
    testsupport::writeOfflineServiceIni(app.dir());
    app.write("config/isfirst.txt", "1");

    TForm_main form(nullptr, app.dir());
    TForm_gaoji gaoji;
    gaoji.CheckBox8->setChecked(false);
    form.show();
    if (!QTest::qWaitFor([&] { return form.web1->BrowserId() != 0; }, 20000)) {
        std::fprintf(stderr, "batch_bench: the browser did not start\n");
        return 1;
    }

    // "long" as the third argument runs the long batch alone.
    const std::string mode = argc > 3 ? argv[3] : "";
    int missing = 0;
    if (mode != "long") {
        // The same links with the watched data wait and with the fixed schedule
        // ("兼容等待（每轮固定2秒）"), in turns, so that both stand side by side in one process.
        const std::vector<Link> links = batchLinks(5, 0);
        constexpr int kRuns = 3;
        std::vector<Run> watched, fixed;
        for (int i = 0; i < kRuns; ++i) {
            isfixedwait = 0;
            watched.push_back(runBatch(form, sites, links));
            isfixedwait = 1;
            fixed.push_back(runBatch(form, sites, links));
        }
        isfixedwait = 0;

        const auto events = sites.events();
        std::vector<std::map<std::string, Figures>> w, f;
        std::vector<double> watchedSeconds, fixedSeconds;
        for (int i = 0; i < kRuns; ++i) {
            w.push_back(siteFigures(watched[i], links, events, missing));
            f.push_back(siteFigures(fixed[i], links, events, missing));
            watchedSeconds.push_back(watched[i].to - watched[i].from);
            fixedSeconds.push_back(fixed[i].to - fixed[i].from);
        }
        // The median over the runs of one figure of a site, per link.
        auto per = [](const std::vector<std::map<std::string, Figures>>& runs, const char* site,
                      double Figures::*field) {
            std::vector<double> values;
            for (const auto& run : runs)
                values.push_back(run.at(site).*field / run.at(site).links);
            return median(values);
        };
        std::printf(
            "Batch of %zu links (video %d KiB each), %d runs each, medians: %.1f s watched, "
            "%.1f s with fixed rounds; %d media missing\n\n",
            links.size(), videoKiB, kRuns, median(watchedSeconds), median(fixedSeconds), missing);
        std::printf("%-12s %6s %9s %9s %10s %9s %12s %10s\n", "site", "links", "s/link", "fixed",
                    "page load", "download", "load+dl+0.3", "goal met");
        for (const char* site : {"douyin", "kuaishou", "xiaohongshu", "bilibili"}) {
            const double perLink = per(w, site, &Figures::perLink);
            const double goal =
                per(w, site, &Figures::pageLoad) + per(w, site, &Figures::download) + 0.3;
            std::printf("%-12s %6d %9.2f %9.2f %10.2f %9.2f %12.2f %10s\n", site,
                        w[0].at(site).links, perLink, per(f, site, &Figures::perLink),
                        per(w, site, &Figures::pageLoad), per(w, site, &Figures::download), goal,
                        perLink <= goal ? "yes" : "no");
        }
        std::printf(
            "\ns/link: the watched data wait (the default); fixed: the same links with "
            "\"兼容等待（每轮固定2秒）\" on. Page load and download are the watched run's.\n");
    }

    if (longLinks >= 40) {
        // "fixed" as the third argument runs the long batch with the fixed rounds.
        isfixedwait = mode == "fixed" ? 1 : 0;
        const std::vector<Link> many = batchLinks(longLinks / 4, 1);
        const Run run = runBatch(form, sites, many);
        std::printf("\n(long batch with %s)",
                    isfixedwait ? "the fixed rounds" : "the watched wait");
        printLongRun(run, many, 20);
    }
    return missing == 0 ? 0 : 2;
}
