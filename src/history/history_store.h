#pragma once

// The history of processed links in an SQLite file. Every operation opens the database,
// runs its statements and closes it again; nothing is cached between calls. Values are
// always bound as statement parameters. Failures (file cannot be opened, not a database,
// locked by another process, disk full) throw HistoryError with SQLite's message; statements
// that ran before the failure stay done.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace history {

class HistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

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

} // namespace history

// Seconds of the local clock read as if it were UTC, rounded up, minus eight hours.
std::int64_t HistoryTimestamp();

// Creates the table `history` and its three indexes when the file has no such table.
void EnsureHistoryTable(const std::string& dbFile);

// Records one processed link, stamped by `clock`: a new row, or only a fresh addtime when the
// url (compared exactly) is already there. Single quotes are removed from all three values
// first.
void RecordHistory(const std::string& dbFile, const std::string& url, const std::string& title,
                   const std::string& path, const history::HistoryClock& clock = HistoryTimestamp);

// The row recorded for this url (compared exactly, single quotes removed as when recorded);
// none when the file or its table is missing. Reading never creates the file.
std::optional<history::HistoryRow> FindHistoryRow(const std::string& dbFile,
                                                  const std::string& url);

// Rows whose title matches the keyword box text (LIKE '%keyword%'); every row when the raw
// text is empty.
std::int64_t CountHistory(const std::string& dbFile, const std::string& keyword);

// One page of matching rows, newest addtime first.
std::vector<history::HistoryRow> ListHistoryPage(const std::string& dbFile,
                                                 const std::string& keyword, std::int64_t pageIndex,
                                                 std::int64_t pageSize);

// Deletes the row with this id (its decimal text); an unknown id deletes nothing.
void DeleteHistoryRow(const std::string& dbFile, const std::string& id);
