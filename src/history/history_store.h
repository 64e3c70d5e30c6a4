#pragma once

// The history of processed links in an SQLite file. Every operation opens the database,
// runs its statements and closes it again; nothing is cached between calls. Values are
// always bound as statement parameters. Failures (file cannot be opened, not a database or
// not a file at all, locked by another process, disk full) throw HistoryError, which says in
// the program's words why the history is unavailable; statements that ran before the failure
// stay done.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace history {

// what(): "历史记录不可用：" + the reason + the file in full-width brackets.
class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How long an operation waits for a file another program holds locked. The window waits
// only briefly: a lock held for long is told at once instead of freezing it.
inline constexpr std::chrono::milliseconds kLockWait{5000};
inline constexpr std::chrono::milliseconds kBriefLockWait{500};

struct HistoryRow
{
    std::string id; // decimal text
    std::string title;
    std::string url;
    std::string path;
};

// Where a record's addtime comes from: HistoryTimestamp unless the caller (a test) brings
// its own clock.
using HistoryClock = std::function<std::int64_t()>;

// One row as RecordHistory writes it, stamped when its link was processed: what a caller
// keeps while the store does not take it.
struct HistoryRecord
{
    std::string url;
    std::string title;
    std::string path;
    std::int64_t addtime = 0;
};

} // namespace history

// Seconds of the local clock read as if it were UTC, rounded up, minus eight hours.
std::int64_t HistoryTimestamp();

// Creates the table `history` and its three indexes when the file has no such table. Each
// statement stands by itself: an index that cannot be made leaves the table in place.
void EnsureHistoryTable(const std::string& dbFile,
                        std::chrono::milliseconds lockWait = history::kLockWait);

// Records one processed link, stamped by `clock`: a new row, or only a fresh addtime when the
// url (compared exactly) is already there. Single quotes are removed from all three values
// first.
void RecordHistory(const std::string& dbFile, const std::string& url, const std::string& title,
                   const std::string& path, const history::HistoryClock& clock = HistoryTimestamp);
// The same with the record's own addtime.
void RecordHistory(const std::string& dbFile, const history::HistoryRecord& record);

// The row recorded for this url (compared exactly, single quotes removed as when recorded);
// none when the file or its table is missing. Reading never creates the file.
std::optional<history::HistoryRow> FindHistoryRow(const std::string& dbFile,
                                                  const std::string& url);

// Rows whose title matches the keyword box text (LIKE '%keyword%'); every row when the raw
// text is empty.
std::int64_t CountHistory(const std::string& dbFile, const std::string& keyword,
                          std::chrono::milliseconds lockWait = history::kLockWait);

// One page of matching rows, newest addtime first.
std::vector<history::HistoryRow>
ListHistoryPage(const std::string& dbFile, const std::string& keyword, std::int64_t pageIndex,
                std::int64_t pageSize, std::chrono::milliseconds lockWait = history::kLockWait);

// Deletes the row with this id (its decimal text); an unknown id deletes nothing.
void DeleteHistoryRow(const std::string& dbFile, const std::string& id,
                      std::chrono::milliseconds lockWait = history::kLockWait);
