// The history store at a million rows, next to the previous release's operations
// (tests/history/landed) on the same file as the reference; every figure the median of its
// repeats, in milliseconds per call (each call opens and closes the file, as the window does).
//
//   history_bench [rows (1000000)] [work folder (the temporary folder)]
//
// The store is made as the previous release left it (its schema, the rows in one transaction
// through one prepared statement), then opened by today's program, which adds its bookkeeping
// and builds the search index once; those two steps are timed too.

#include "history/history_store.h"
#include "landed/landed_history_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisOnce(const std::function<void()>& op)
{
    const auto start = Clock::now();
    op();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double medianMillis(const std::function<void()>& op, int repeats)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i)
        times.push_back(millisOnce(op));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Rows as the previous release recorded them: 1 % carry "abc", 1 % "小猫咪", ten "稀有的".
double makeLandedStore(const std::string& db, int rows)
{
    return millisOnce([&] {
        landed::EnsureHistoryTable(db);
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO history(url,title,path,addtime) VALUES (?,?,?,?)", -1,
                           &s, nullptr);
        for (int i = 0; i < rows; ++i) {
            const std::string url = "https://www.douyin.com/video/" + std::to_string(7300000 + i);
            std::string title = "风景视频 第" + std::to_string(i) + "集";
            if (i % 100 == 0)
                title += " abc";
            if (i % 100 == 50)
                title += " 小猫咪";
            if (i % (rows / 10) == 7)
                title += " 稀有的";
            const std::string path = "/data/视频库/抖音/" + std::to_string(i) + "/";
            sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, title.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, path.c_str(), -1, SQLITE_TRANSIENT);
            // Some links recorded within the same second.
            sqlite3_bind_int64(s, 4, 1700000000 + i - i % 3);
            sqlite3_step(s);
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
    });
}

void row(const char* name, double now, double before, const char* goal)
{
    if (before >= 0)
        std::printf("  %-46s %10.3f %10.3f %8.1fx %10s\n", name, now, before,
                    now > 0 ? before / now : 0.0, goal);
    else
        std::printf("  %-46s %10.3f %10s %9s %10s\n", name, now, "-", "", goal);
}

struct Keyword
{
    const char* label;
    std::string text;
    bool indexed; // read through the index (the goals are for these)
};

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) /
                          ("vh-history-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string db = (work / "history.db").string();
    const std::int64_t pageSize = 20;

    std::printf("history store, %d rows (ms; median; before: the previous release's "
                "operations on the same file)\n\n",
                rows);
    const double fill = makeLandedStore(db, rows);
    const auto before = fs::file_size(db);
    const double parts = millisOnce([&] { EnsureHistoryTable(db); });
    const double build = millisOnce([&] { history::fillSearchIndex(db, {}); });
    std::printf("  %-46s %10.0f\n", "store of the previous release made", fill);
    std::printf("  %-46s %10.1f\n", "first opening: row count and triggers added", parts);
    std::printf("  %-46s %10.0f   (%.0f MB -> %.0f MB)\n", "search index built once", build,
                before / 1e6, fs::file_size(db) / 1e6);

    std::printf("\n  %-46s %10s %10s %9s %10s\n", "", "now", "before", "speed-up", "goal");
    const std::int64_t lastPage = (rows + pageSize - 1) / pageSize - 1;
    // What the window does when it is shown: the table looked for, the count, the first page.
    row("window opening (\"\", page 1)",
        medianMillis(
            [&] {
                EnsureHistoryTable(db, history::kBriefLockWait);
                history::searchIndexPending(db);
                history::readPage(db, "", 0, pageSize);
            },
            21),
        medianMillis(
            [&] {
                landed::EnsureHistoryTable(db);
                landed::CountHistory(db, "");
                landed::ListHistoryPage(db, "", 0, pageSize);
            },
            21),
        "<= 20");
    const history::HistoryPage first = history::readPage(db, "", 0, pageSize);
    row("last page (\"尾页\" from page 1)",
        medianMillis([&] { history::readPage(db, "", lastPage, pageSize, first.cursor); }, 21),
        medianMillis([&] { landed::ListHistoryPage(db, "", lastPage, pageSize); }, 21), "<= 2");
    const history::HistoryPage middle = history::readPage(db, "", lastPage / 2, pageSize);
    row("next page from the middle (cursor)",
        medianMillis([&] { history::readPage(db, "", lastPage / 2 + 1, pageSize, middle.cursor); },
                     21),
        medianMillis([&] { landed::ListHistoryPage(db, "", lastPage / 2 + 1, pageSize); }, 11), "");
    row("a middle page reached without a cursor",
        medianMillis([&] { history::readPage(db, "", lastPage / 2, pageSize); }, 11),
        medianMillis([&] { landed::ListHistoryPage(db, "", lastPage / 2, pageSize); }, 11), "");

    const Keyword keywords[] = {
        {"\"abc\" (1 %)", "abc", true},
        {"\"小猫咪\" (1 %)", "小猫咪", true},
        {"\"稀有的\" (10 rows)", "稀有的", true},
        {"\"风景视频\" (every row: counted by LIKE, as before)", "风景视频", false},
        {"\"猫咪\" (two characters: LIKE, as before)", "猫咪", false},
    };
    for (const Keyword& k : keywords) {
        std::printf("\n  keyword %s\n", k.label);
        const std::string& w = k.text;
        const char* goal = k.indexed ? "<= 30" : "";
        row("    count", medianMillis([&] { CountHistory(db, w); }, 11),
            medianMillis([&] { landed::CountHistory(db, w); }, 5), goal);
        row("    count and page 1 (\"查询\")",
            medianMillis([&] { history::readPage(db, w, 0, pageSize); }, 11),
            medianMillis(
                [&] {
                    landed::CountHistory(db, w);
                    landed::ListHistoryPage(db, w, 0, pageSize);
                },
                5),
            "");
        const history::HistoryPage page1 = history::readPage(db, w, 0, pageSize);
        const std::int64_t last =
            std::max<std::int64_t>((page1.matchCount + pageSize - 1) / pageSize - 1, 0);
        row("    last page (\"尾页\" from page 1)",
            medianMillis([&] { history::readPage(db, w, last, pageSize, page1.cursor); }, 11),
            medianMillis([&] { landed::ListHistoryPage(db, w, last, pageSize); }, 5), goal);
    }

    std::printf("\n");
    int n = 0;
    row("record a new link",
        medianMillis(
            [&] { RecordHistory(db, "https://new/" + std::to_string(n++), "新的 abc", "/"); }, 21),
        medianMillis(
            [&] {
                landed::RecordHistory(db, "https://new/" + std::to_string(n++), "新的 abc", "/");
            },
            21),
        "");
    row("record a link again",
        medianMillis([&] { RecordHistory(db, "https://www.douyin.com/video/7300005", "t", "/"); },
                     21),
        medianMillis(
            [&] { landed::RecordHistory(db, "https://www.douyin.com/video/7300006", "t", "/"); },
            21),
        "");
    fs::remove_all(work);
    return 0;
}
