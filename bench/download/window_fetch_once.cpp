// Fetches one address into one file through the main window's fetch path (its progress bar,
// percentage texts and event processing, with its browser running), and the same address in
// the same process with plain libcurl writing the file as it comes (the reference, before or
// after the window's fetch). Writes to `figures-file` the window's resident memory just before
// the fetch (KiB), the fetch's seconds, the process's peak resident memory after it (KiB), the
// reference's seconds, the bytes the window's fetch saved, and the CPU seconds of the process
// during each fetch (the window's, the reference's); the browser's processes are not counted. The
// file is removed after each fetch.
//
//   vh_window_fetch_once <url> <target> <figures-file> <reference-ca-file> [reference-first]

#include "browser/chromium_browser.h"
#include "download/file_fetcher.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QTest>

#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// User and system time of this process so far.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

size_t writeToFile(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

// What the curl program does for `curl -0 -o target url`, in this process; its seconds.
double referenceFetch(const char* url, const char* target, const char* caFile)
{
    const auto start = std::chrono::steady_clock::now();
    std::FILE* file = std::fopen(target, "wb");
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    // The program's transfer buffer, so that the two differ in what is built around libcurl.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    const CURLcode rc = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    std::fclose(file);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != CURLE_OK)
        std::fprintf(stderr, "reference fetch failed: %s\n", curl_easy_strerror(rc));
    std::filesystem::remove(target);
    return rc == CURLE_OK ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: vh_window_fetch_once <url> <target> <figures-file> "
                             "<reference-ca-file> [reference-first]\n");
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

    const bool referenceFirst = argc == 6;
    double reference = 0, referenceCpu = 0;
    auto runReference = [&] {
        const double cpu = cpuSeconds();
        reference = referenceFetch(argv[1], argv[2], argv[4]);
        referenceCpu = cpuSeconds() - cpu;
    };
    if (referenceFirst)
        runReference();
    const long idle = statusKiB("VmRSS:");
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const download::FetchResult r =
        form.fetchMedia(argv[1], "http://127.0.0.1/", argv[2], 0, download::MediaPart::Any);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double fetchCpu = cpuSeconds() - cpu;
    const long peak = statusKiB("VmHWM:");
    std::error_code ec;
    const auto saved = std::filesystem::file_size(argv[2], ec);
    std::filesystem::remove(argv[2], ec);
    if (!referenceFirst)
        runReference();
    std::ofstream(argv[3]) << idle << " " << seconds << " " << peak << " " << reference << " "
                           << (r.ok ? saved : 0) << " " << fetchCpu << " " << referenceCpu << "\n";
    if (!r.ok) {
        std::fprintf(stderr, "fetch failed: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}
