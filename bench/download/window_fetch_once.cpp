// Fetches one address into one file through the main window's fetch path (its progress bar,
// percentage texts and event processing, with its browser running). Writes to `figures-file`
// the window's resident memory just before the fetch (KiB), the fetch's seconds and the
// process's peak resident memory after it (KiB); the browser's processes are not counted.
//
//   vh_window_fetch_once <url> <target> <figures-file>

#include "browser/chromium_browser.h"
#include "download/file_fetcher.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
long statusKiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: vh_window_fetch_once <url> <target> <rss-file>\n");
        return 2;
    }
    QApplication application(argc, argv);
    testsupport::TempDir app{"vh-bench-window"};
    testsupport::writeOfflineServiceIni(app.dir());
    app.write("config/isfirst.txt", "1");
    setenv("VIDHARBOR_BROWSER_ARGS", testsupport::offlineBrowserArgs().c_str(), 1);

    TForm_main form(nullptr, app.dir());
    TForm_gaoji gaoji;
    form.show();
    // As in a batch: the browser is up while the file comes in.
    if (!QTest::qWaitFor([&] { return form.web1 && form.web1->BrowserId() != 0; }, 20000))
        std::fprintf(stderr, "vh_window_fetch_once: the browser did not start\n");
    QTest::qWait(200);

    const long idle = statusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const download::FetchResult r =
        form.fetchMedia(argv[1], "http://127.0.0.1/", argv[2], 0, download::MediaPart::Any);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(argv[3]) << idle << " " << seconds << " " << statusKiB("VmHWM:") << "\n";
    if (!r.ok) {
        std::fprintf(stderr, "fetch failed: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}
