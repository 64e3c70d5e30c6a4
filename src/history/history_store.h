#pragma once

// The history of processed links in an SQLite file. Every operation opens the database,
// runs its statements and closes it again; nothing is cached between calls. Values are
// always bound as statement parameters. Rows come newest addtime first, the higher id first
// among equal times; keywords of three characters or more are looked up in a trigram index
// of the titles (history_search.h), with the rows LIKE gives. Failures (file cannot be opened, not
// a database or not a file at all, locked by another process, disk full) throw HistoryError, which
// says in the program's words why the history is unavailable; statements that ran before the
// failure stay done.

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

// Where a row sits in the order.
struct RowKey
{
    std::int64_t addtime = 0;
    std::int64_t id = 0;
};

// A page as it was read: a neighbouring page is then found by seeking from its first or last
// row instead of counting rows from an end, as long as the store has not changed since.
struct PageCursor
{
    std::string keyword; // the raw keyword box text
    std::int64_t pageIndex = -1;
    std::int64_t pageSize = 0;
    std::int64_t version = -1; // the store's change count; -1: not known
    std::int64_t matchCount = 0;
    bool likeOnly = false; // the keyword matches so many rows that LIKE reads them faster
    std::optional<RowKey> first;
    std::optional<RowKey> last;
};

struct HistoryPage
{
    std::int64_t matchCount = 0;
    std::vector<HistoryRow> rows;
    PageCursor cursor; // to pass to the next read
};

// The number of rows matching the keyword box text and one page of them, both from one state
// of the file. `from` is the cursor of the page shown before, if any.
HistoryPage readPage(const std::string& dbFile, const std::string& keyword, std::int64_t pageIndex,
                     std::int64_t pageSize, const PageCursor& from = {},
                     std::chrono::milliseconds lockWait = kLockWait);

struct IndexProgress
{
    std::int64_t done = 0;
    std::int64_t total = 0;
};

// Whether the store's search index still has rows to take in: the rows a store had before
// the index was added to it.
bool searchIndexPending(const std::string& dbFile,
                        std::chrono::milliseconds lockWait = kBriefLockWait);

// Takes those rows into the index, a few thousand per transaction so that other programs
// recording meanwhile wait only briefly; `progress` after each step, false stops (what is
// done stays done). True once the index is complete; false when stopped or when the store has
// no index.
bool fillSearchIndex(const std::string& dbFile,
                     const std::function<bool(const IndexProgress&)>& progress,
                     std::chrono::milliseconds lockWait = kLockWait);

} // namespace history

// Seconds of the local clock read as if it were UTC, rounded up, minus eight hours.
std::int64_t HistoryTimestamp();

// Creates the table `history` and its three indexes when the file has no such table. Each
// statement stands by itself: an index that cannot be made leaves the table in place. Then
// adds the row count and the search index with their triggers where they are missing (an
// existing store's rows are indexed by fillSearchIndex).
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

// One page of matching rows, newest addtime first (readPage without its count).
std::vector<history::HistoryRow>
ListHistoryPage(const std::string& dbFile, const std::string& keyword, std::int64_t pageIndex,
                std::int64_t pageSize, std::chrono::milliseconds lockWait = history::kLockWait);

// Deletes the row with this id (its decimal text); an unknown id deletes nothing.
void DeleteHistoryRow(const std::string& dbFile, const std::string& id,
                      std::chrono::milliseconds lockWait = history::kLockWait);
