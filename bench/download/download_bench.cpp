// Figures for the download engine and the history store, printed side by side with a
// reference:
//  - fetcher throughput on loopback next to `curl -o` of the same file, and the peak memory
//    of both processes, for a generated body (nothing is stored on the server side);
//  - CountHistory and ListHistoryPage on a table of 100 000 rows, next to the same queries
//    on one connection kept open.
//
// usage: download_bench <vh_fetch_once> [megabytes]

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "history/history_store.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct RunFigures
{
    double seconds = 0;
    long peakKb = 0;
    int exitCode = -1;
};

// Runs a program and reports its wall time and peak resident memory (wait4).
RunFigures runProcess(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    RunFigures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.peakKb = usage.ru_maxrss;
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

void fetchBench(const std::string& fetchOnce, std::size_t megabytes, const fs::path& work)
{
    const std::size_t total = megabytes * 1024 * 1024;
    const std::string chunk(256 * 1024, 'v');
    httplib::Server server;
    server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "video/mp4",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     const size_t n = std::min(length, chunk.size());
                                     (void)offset;
                                     return sink.write(chunk.data(), n);
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";

    const std::string ours = (work / "fetcher.bin").string();
    const std::string theirs = (work / "curl.bin").string();
    std::printf("fetch of a %zu MB generated body over loopback, written to %s\n", megabytes,
                work.string().c_str());
    std::printf("  %-22s %10s %12s %14s\n", "", "seconds", "MB/s", "peak RSS (MB)");
    for (int round = 1; round <= 2; ++round) {
        const RunFigures a = runProcess({fetchOnce, url, ours});
        const RunFigures b = runProcess({"/usr/bin/curl", "-s", "-0", "-o", theirs, url});
        auto line = [&](const char* name, const RunFigures& f, const std::string& file) {
            std::error_code ec;
            const bool complete = fs::file_size(file, ec) == total && f.exitCode == 0;
            std::printf("  %-22s %10.2f %12.1f %14.1f%s\n", name, f.seconds,
                        static_cast<double>(megabytes) / f.seconds,
                        static_cast<double>(f.peakKb) / 1024.0, complete ? "" : "  (incomplete!)");
            fs::remove(file, ec);
        };
        std::printf(" round %d\n", round);
        line("vidharbor fetcher", a, ours);
        line("curl -o (reference)", b, theirs);
    }
    server.stop();
    thread.join();
}

double millisOf(const std::function<void()>& op, int repeats)
{
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i)
        op();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / repeats;
}

void fill(const std::string& db, int rows)
{
    EnsureHistoryTable(db);
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO history(url,title,path,addtime) VALUES (?,?,?,?)", -1, &s,
                       nullptr);
    for (int i = 0; i < rows; ++i) {
        const std::string url = "https://www.douyin.com/video/" + std::to_string(7300000 + i);
        const std::string title =
            "风景视频 第" + std::to_string(i) + "集" + (i % 100 == 0 ? " abc" : "");
        const std::string path = "/data/视频库/抖音/" + std::to_string(i) + "/";
        sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 4, 1700000000 + i);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

// The same query on a connection that stays open: what opening per operation costs.
double openConnectionMillis(sqlite3* h, const char* sql, const std::string& like, int repeats)
{
    return millisOf(
        [&] {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(h, sql, -1, &s, nullptr);
            if (!like.empty())
                sqlite3_bind_text(s, 1, like.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(s) == SQLITE_ROW) {
            }
            sqlite3_finalize(s);
        },
        repeats);
}

void historyBench(const fs::path& work)
{
    const int rows = 100000;
    const std::string db = (work / "history.db").string();
    fs::remove(db);
    fill(db, rows);
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);

    std::printf("\nhistory store, %d rows (ms per call; reference: same statement on one open "
                "connection)\n",
                rows);
    std::printf("  %-42s %10s %12s\n", "", "store", "reference");
    auto row = [](const char* name, double ours, double ref) {
        if (ref > 0)
            std::printf("  %-42s %10.3f %12.3f\n", name, ours, ref);
        else
            std::printf("  %-42s %10.3f %12s\n", name, ours, "-");
    };
    row("CountHistory(\"\")", millisOf([&] { CountHistory(db, ""); }, 50),
        openConnectionMillis(h, "SELECT count(*) FROM history", "", 50));
    row("CountHistory(\"abc\")", millisOf([&] { CountHistory(db, "abc"); }, 20),
        openConnectionMillis(h, "SELECT count(*) FROM history where title like ?", "%abc%", 20));
    const char* page = "SELECT `id`,`title`,`url`,`path` FROM history order by addtime desc "
                       "limit 20 offset 0";
    row("ListHistoryPage(\"\", first page of 20)",
        millisOf([&] { ListHistoryPage(db, "", 0, 20); }, 200),
        openConnectionMillis(h, page, "", 200));
    const char* last = "SELECT `id`,`title`,`url`,`path` FROM history order by addtime desc "
                       "limit 20 offset 99980";
    row("ListHistoryPage(\"\", last page of 20)",
        millisOf([&] { ListHistoryPage(db, "", rows / 20 - 1, 20); }, 20),
        openConnectionMillis(h, last, "", 20));
    const char* keyword = "SELECT `id`,`title`,`url`,`path` FROM history where title like ? "
                          "order by addtime desc limit 20 offset 0";
    row("ListHistoryPage(\"abc\", first page of 20)",
        millisOf([&] { ListHistoryPage(db, "abc", 0, 20); }, 20),
        openConnectionMillis(h, keyword, "%abc%", 20));
    row("RecordHistory (existing url, update)",
        millisOf([&] { RecordHistory(db, "https://www.douyin.com/video/7350000", "t", "/"); }, 20),
        0.0);
    sqlite3_close(h);
    fs::remove(db);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: download_bench <vh_fetch_once> [megabytes]\n");
        return 2;
    }
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    const fs::path work = fs::temp_directory_path() / ("vh-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fetchBench(argv[1], megabytes, work);
    historyBench(work);
    fs::remove_all(work);
    return 0;
}
