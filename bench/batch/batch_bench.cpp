// A batch of 20 links, five per site, through the real main window and browser against the
// demo sites on 127.0.0.1. For each site: seconds per link, the page's own load time (first
// request of the page to its scripts having the data) and the download time (first media
// request to the last media byte), all from the same run.
//
//   batch_bench [video KiB]

#include "base/service_config.h"
#include "browser/chromium_browser.h"
#include "download/batch_driver.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"
#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::vector<Link> batchLinks()
{
    std::vector<Link> links;
    for (int i = 0; i < 5; ++i) {
        const std::string n = std::to_string(10 + i);
        const std::string dy = "73020000000000000" + n;
        links.push_back(
            {DouyinItem(dy), {DouyinVideoName(dy), DouyinMusicName(dy), DouyinCoverName(dy)}});
        const std::string ks = "3xbench" + n;
        links.push_back({KuaishouItem(ks), {KuaishouVideoName(ks), KuaishouCoverName(ks)}});
        const std::string xhs = "65770a1b00000000b0" + n;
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

double lastEvent(const std::vector<DemoSites::Event>& events, const std::string& what)
{
    double last = -1;
    for (const auto& e : events)
        if (e.what.find(what) != std::string::npos)
            last = e.seconds;
    return last;
}

struct Figures
{
    int links = 0;
    double perLink = 0, pageLoad = 0, download = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int videoKiB = argc > 1 ? std::atoi(argv[1]) : 4096;
    QApplication application(argc, argv);
    if (TestBrowser().empty()) {
        std::fprintf(stderr, "batch_bench: no Chromium-family browser installed\n");
        return 1;
    }
    TempDir certs{"vh-bench-certs"};
    TempDir app{"vh-bench-app"};
    DemoSites sites(certs.path());
    sites.setMediaForExtension(".mp4", std::string(static_cast<std::size_t>(videoKiB) * 1024, 'v'));
    sites.setMediaForExtension("-video.m4s",
                               std::string(static_cast<std::size_t>(videoKiB) * 1024, 'v'));
    sites.setMediaForExtension(".mp3", std::string(512 * 1024, 'a'));
    sites.setMediaForExtension("-audio.m4s", std::string(512 * 1024, 'a'));
    sites.setMediaForExtension(".jpg", std::string(64 * 1024, 'c'));
    setenv("VIDHARBOR_BROWSER_ARGS", sites.browserArgs().c_str(), 1);
    setenv("VIDHARBOR_CA_FILE", sites.caFile().c_str(), 1);
    base::ServiceSettings service;
    service.ServiceBaseUrl = service.UpdateFilesBaseUrl = "http://127.0.0.1:9";
    service.DownloadHost = "127.0.0.1:9";
    service.RemoteToolUrl = "http://127.0.0.1:9/remo.exe";
    base::setService(service);
    app.write("config/isfirst.txt", "1");

    TForm_main form(nullptr, app.dir());
    TForm_gaoji gaoji;
    gaoji.CheckBox8->setChecked(false);
    form.show();
    if (!QTest::qWaitFor([&] { return form.web1->BrowserId() != 0; }, 20000)) {
        std::fprintf(stderr, "batch_bench: the browser did not start\n");
        return 1;
    }

    const std::vector<Link> links = batchLinks();
    std::string box;
    for (const Link& l : links)
        box += l.item.link + "\r\n";
    form.setMemo1Text(box);

    // When each link started (CurrentLink set) and ended (its completion line), on the clock
    // the demo sites' events use.
    const auto origin = Clock::now();
    const double sitesAtOrigin = [&] {
        sites.record("bench-start");
        return sites.events().back().seconds;
    }();
    auto now = [&] {
        return sitesAtOrigin + std::chrono::duration<double>(Clock::now() - origin).count();
    };
    std::map<std::string, double> started, ended;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!CurrentLink.empty() && !started.count(CurrentLink))
            started[CurrentLink] = now();
        const QString log = form.Memo2->toPlainText();
        for (std::size_t r = 1; r <= links.size(); ++r)
            if (!ended.count(links[r - 1].item.link) &&
                log.contains(QStringLiteral("第%1个下载完成").arg(r)))
                ended[links[r - 1].item.link] = now();
    });
    watch.start(5);
    const double batchStart = now();
    form.but_doClick();
    watch.stop();
    const double batchSeconds = now() - batchStart;
    for (std::size_t r = 1; r <= links.size(); ++r)
        if (!ended.count(links[r - 1].item.link))
            ended[links[r - 1].item.link] = now();

    const auto events = sites.events();
    std::map<std::string, Figures> bySite;
    int failed = 0;
    for (const Link& l : links) {
        const std::string& link = l.item.link;
        const double pageAsked = firstEvent(events, "page " + link.substr(8) + "?t=");
        const double ready =
            firstEvent(events, "ready " + l.item.site + " " + l.item.id, pageAsked);
        double firstMedia = -1, lastMedia = -1;
        for (const std::string& m : l.media) {
            // The program's own fetch is the last request of the file (the browser may have
            // loaded a cover while showing the page).
            const double b = lastEvent(events, "media-begin " + m);
            const double e = lastEvent(events, "media-end " + m);
            if (b < 0 || e < 0) {
                ++failed;
                continue;
            }
            firstMedia = firstMedia < 0 ? b : std::min(firstMedia, b);
            lastMedia = std::max(lastMedia, e);
        }
        Figures& f = bySite[l.item.site];
        ++f.links;
        f.perLink += ended[link] - started[link];
        f.pageLoad += ready > 0 && pageAsked > 0 ? ready - pageAsked : 0;
        f.download += lastMedia > 0 ? lastMedia - firstMedia : 0;
    }

    std::printf("Batch of %zu links (video %d KiB each), %.1f s in all, %d media missing\n\n",
                links.size(), videoKiB, batchSeconds, failed);
    std::printf("%-12s %6s %8s %10s %9s %11s %11s %10s\n", "site", "links", "s/link", "page load",
                "download", "fixed wait", "wait share", "wait/load");
    for (const char* site : {"douyin", "kuaishou", "xiaohongshu", "bilibili"}) {
        const Figures& f = bySite[site];
        const double n = f.links;
        const double perLink = f.perLink / n, load = f.pageLoad / n, download = f.download / n;
        const double wait = std::string(site) == "douyin" ? 2.0 : 4.0; // the shortest data wait
        std::printf("%-12s %6d %8.2f %10.2f %9.2f %11.1f %10.0f%% %9.1fx\n", site, f.links, perLink,
                    load, download, wait, 100.0 * wait / perLink, wait / std::max(load, 0.001));
    }
    std::printf(
        "\nfixed wait: the shortest data wait of the site (Douyin 2 s once its answer is "
        "in; page-source sites 4 s, the source being answered only during a later wait).\n");
    return failed == 0 ? 0 : 2;
}
