#include "history/history_store.h"

#include "base/myfuns.h"
#include "history/history_search.h"
#include "history/sqlite_access.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <filesystem>

using history::HistoryRow;
using history::search::Filter;
using history::search::Parts;
using history::sql::Connection;
using history::sql::execute;
using history::sql::Statement;
using history::sql::WriteTransaction;

namespace {

bool hasHistoryTable(const Connection& db)
{
    Statement lookup(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND "
                         "name='history' COLLATE NOCASE LIMIT 1");
    return lookup.step();
}

std::string withoutQuotes(std::string text)
{
    std::erase(text, '\'');
    return text;
}

// Binds a filter's values: ?1 the LIKE pattern, ?2 the index query.
void bindFilter(Statement& statement, const Filter& filter)
{
    if (filter.kind != Filter::Kind::All)
        statement.bind(1, filter.pattern);
    if (filter.kind == Filter::Kind::Search)
        statement.bind(2, filter.match);
}

// `scan`: the rows are found along the addtime index, the index's candidates only tested;
// else the candidates are read and sorted.
std::string whereOf(const Filter& filter, bool scan, const char* seek)
{
    std::string where;
    const auto add = [&](const std::string& term) {
        where += (where.empty() ? "where " : " and ") + term;
    };
    if (filter.kind == Filter::Kind::Search)
        add(std::string(scan ? "+id" : "id") +
            " in (SELECT rowid FROM history_search WHERE history_search MATCH ?2)");
    if (filter.kind != Filter::Kind::All)
        add("title like ?1");
    if (seek)
        add(seek);
    return where;
}

std::int64_t countQuery(const Connection& db, const std::string& sql, const Filter& filter)
{
    Statement count(db, sql);
    bindFilter(count, filter);
    count.step();
    return count.integer(0);
}

// Whether many of the newest titles contain the keyword: such a keyword is read by LIKE,
// whose scan then stops early on every page and whose count costs what it always did, where
// the index's entries would cost more than the rows.
bool commonKeyword(const Connection& db, const Filter& filter)
{
    constexpr std::int64_t kSample = 200;
    Statement sample(db, "SELECT count(*) FROM (SELECT title FROM history "
                         "ORDER BY addtime DESC, id DESC LIMIT ?2) WHERE title like ?1");
    sample.bind(1, filter.pattern).bind(2, kSample).step();
    return sample.integer(0) * 8 >= kSample;
}

// The number of matching rows; `filter` becomes a LIKE one where LIKE reads them faster.
std::int64_t countMatches(const Connection& db, Filter& filter, const Parts& parts)
{
    if (filter.kind == Filter::Kind::All)
        return parts.counted ? parts.rowCount
                             : countQuery(db, "SELECT count(*) as nums FROM history", filter);
    if (filter.kind == Filter::Kind::Search && commonKeyword(db, filter))
        filter.kind = Filter::Kind::Like;
    if (filter.kind == Filter::Kind::Search) {
        Statement match(db, "SELECT count(*) FROM history_search WHERE history_search MATCH ?1");
        match.bind(1, filter.match).step();
        const std::int64_t candidates = match.integer(0);
        if (filter.exactMatch)
            return candidates;
        // Checking many candidates one by one costs more than LIKE's scan.
        if (candidates * 16 > parts.rowCount)
            filter.kind = Filter::Kind::Like;
    }
    return countQuery(db, "SELECT count(*) as nums FROM history " + whereOf(filter, false, nullptr),
                      filter);
}

struct Plan
{
    bool ascending = false; // read from the oldest end, then turned round
    const char* seek = nullptr;
    std::optional<history::RowKey> key;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    bool scan = true;
};

std::vector<HistoryRow> readRows(const Connection& db, const Filter& filter, const Plan& plan,
                                 history::PageCursor& cursor)
{
    const std::string sql =
        "SELECT `id`,`title`,`url`,`path`,`addtime` FROM history " +
        whereOf(filter, plan.scan, plan.seek) +
        (plan.ascending ? " order by addtime asc, id asc" : " order by addtime desc, id desc") +
        " limit ?5 offset ?6";
    Statement page(db, sql);
    bindFilter(page, filter);
    if (plan.key)
        page.bind(3, plan.key->addtime).bind(4, plan.key->id);
    page.bind(5, plan.limit).bind(6, plan.offset);
    std::vector<HistoryRow> rows;
    std::vector<std::optional<history::RowKey>> keys;
    while (page.step()) {
        rows.push_back({page.text(0), page.text(1), page.text(2), page.text(3)});
        keys.push_back(page.isInteger(4) && page.isInteger(0)
                           ? std::optional(history::RowKey{page.integer(4), page.integer(0)})
                           : std::nullopt);
    }
    if (plan.ascending) {
        std::reverse(rows.begin(), rows.end());
        std::reverse(keys.begin(), keys.end());
    }
    if (!rows.empty()) {
        cursor.first = keys.front();
        cursor.last = keys.back();
    }
    return rows;
}

// Rows without a time come last and are beyond any seek from a time.
bool hasUntimedRows(const Connection& db)
{
    return history::sql::queryInteger(db, "SELECT 1 FROM history WHERE addtime IS NULL LIMIT 1") !=
           0;
}

// Page `pageIndex` of `count` matching rows: by seeking from a neighbour the cursor knows,
// else counted from the nearer end of the order.
Plan planOf(const Connection& db, const Filter& filter, const Parts& parts, std::int64_t pageIndex,
            std::int64_t pageSize, std::int64_t count, const history::PageCursor* from)
{
    const std::int64_t offset = pageIndex * pageSize;
    Plan plan;
    plan.limit = std::min(pageSize, count - offset);
    std::int64_t distance = 0; // matching rows passed over before the page
    if (from && pageIndex == from->pageIndex + 1 && from->last && !hasUntimedRows(db)) {
        plan.seek = "(addtime, id) < (?3, ?4)";
        plan.key = from->last;
    } else if (from && pageIndex == from->pageIndex - 1 && from->first) {
        plan.ascending = true;
        plan.seek = "(addtime, id) > (?3, ?4)";
        plan.key = from->first;
    } else {
        const std::int64_t fromEnd = count - offset - plan.limit;
        plan.ascending = fromEnd < offset;
        plan.offset = distance = plan.ascending ? fromEnd : offset;
    }
    if (filter.kind == Filter::Kind::Search) {
        // Along the time index a page costs about (rows passed + page) / share of matches
        // steps; sorting the candidates about one row read (some eight steps) each.
        const double share = static_cast<double>(std::max<std::int64_t>(count, 1)) /
                             static_cast<double>(std::max<std::int64_t>(parts.rowCount, 1));
        plan.scan = static_cast<double>(distance + plan.limit) / share <= 8.0 * count;
    }
    return plan;
}

} // namespace

void EnsureHistoryTable(const std::string& dbFile, std::chrono::milliseconds lockWait)
{
    Connection db(dbFile, lockWait);
    if (!hasHistoryTable(db)) {
        {
            // Another program may be making the table at this moment: look again under the
            // lock.
            WriteTransaction transaction(db);
            if (hasHistoryTable(db))
                return;
            execute(db, "CREATE TABLE history ([id] INTEGER PRIMARY KEY,"
                        "[title] VARCHAR (255),[url] VARCHAR (500),[path] VARCHAR (255),"
                        "[addtime] bigint(16));");
            transaction.commit();
        }
        // Each index commits by itself: one that cannot be made leaves the table for the rows.
        execute(db, "CREATE INDEX historyname ON [history]([title]);");
        execute(db, "CREATE INDEX urlname ON [history]([url]);");
        execute(db, "CREATE INDEX addtimename ON [history]([addtime]);");
    }
    history::search::ensureParts(db);
}

void RecordHistory(const std::string& dbFile, const std::string& url, const std::string& title,
                   const std::string& path, const history::HistoryClock& clock)
{
    RecordHistory(dbFile, history::HistoryRecord{url, title, path, clock()});
}

void RecordHistory(const std::string& dbFile, const history::HistoryRecord& record)
{
    EnsureHistoryTable(dbFile);
    const std::string cleanUrl = withoutQuotes(record.url);

    Connection db(dbFile, history::kLockWait);
    // Lookup and write in one transaction: two programs recording the same link add one row.
    WriteTransaction transaction(db);
    std::optional<std::int64_t> id;
    {
        Statement lookup(db, "SELECT id FROM history where url=? limit 1");
        lookup.bind(1, cleanUrl);
        if (lookup.step())
            id = lookup.integer(0);
    }
    if (id) {
        Statement update(db, "UPDATE history set addtime=? where id=?;");
        update.bind(1, record.addtime).bind(2, *id).step();
    } else {
        Statement insert(db, "INSERT INTO history(url,title,path,addtime) VALUES (?,?,?,?);");
        insert.bind(1, cleanUrl)
            .bind(2, withoutQuotes(record.title))
            .bind(3, withoutQuotes(record.path))
            .bind(4, record.addtime);
        insert.step();
    }
    transaction.commit();
}

std::optional<HistoryRow> FindHistoryRow(const std::string& dbFile, const std::string& url)
{
    std::error_code ec;
    if (!std::filesystem::exists(platform::pathFromUtf8(dbFile), ec))
        return std::nullopt;
    Connection db(dbFile, history::kLockWait, 0);
    {
        Statement table(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND "
                            "name='history' COLLATE NOCASE LIMIT 1");
        if (!table.step())
            return std::nullopt;
    }
    Statement lookup(db, "SELECT `id`,`title`,`url`,`path` FROM history where url=? limit 1");
    lookup.bind(1, withoutQuotes(url));
    if (!lookup.step())
        return std::nullopt;
    return HistoryRow{lookup.text(0), lookup.text(1), lookup.text(2), lookup.text(3)};
}

std::int64_t CountHistory(const std::string& dbFile, const std::string& keyword,
                          std::chrono::milliseconds lockWait)
{
    Connection db(dbFile, lockWait);
    history::sql::ReadTransaction read(db);
    const Parts parts = history::search::lookParts(db);
    Filter filter = history::search::filterFor(keyword, parts.searchReady());
    return countMatches(db, filter, parts);
}

std::vector<HistoryRow> ListHistoryPage(const std::string& dbFile, const std::string& keyword,
                                        std::int64_t pageIndex, std::int64_t pageSize,
                                        std::chrono::milliseconds lockWait)
{
    return history::readPage(dbFile, keyword, pageIndex, pageSize, {}, lockWait).rows;
}

history::HistoryPage history::readPage(const std::string& dbFile, const std::string& keyword,
                                       std::int64_t pageIndex, std::int64_t pageSize,
                                       const PageCursor& from, std::chrono::milliseconds lockWait)
{
    Connection db(dbFile, lockWait);
    sql::ReadTransaction read(db);
    const Parts parts = search::lookParts(db);
    Filter filter = search::filterFor(keyword, parts.searchReady());

    HistoryPage page;
    PageCursor& cursor = page.cursor;
    cursor.keyword = keyword;
    cursor.pageIndex = pageIndex;
    cursor.pageSize = pageSize;
    cursor.version = parts.counted ? parts.version : -1;
    // Nothing changed since the cursor's page: its count stands and its rows are places to
    // seek from.
    const bool unchanged = cursor.version >= 0 && from.version == cursor.version &&
                           from.keyword == keyword && from.pageSize == pageSize;
    if (unchanged) {
        if (from.likeOnly)
            filter.kind = Filter::Kind::Like;
        page.matchCount = from.matchCount;
        cursor.likeOnly = from.likeOnly;
    } else {
        const Filter::Kind planned = filter.kind;
        page.matchCount = countMatches(db, filter, parts);
        cursor.likeOnly = planned != filter.kind;
    }
    cursor.matchCount = page.matchCount;
    if (pageSize <= 0 || pageIndex < 0 || pageIndex >= (page.matchCount + pageSize - 1) / pageSize)
        return page;
    const Plan plan = planOf(db, filter, parts, pageIndex, pageSize, page.matchCount,
                             unchanged ? &from : nullptr);
    page.rows = readRows(db, filter, plan, cursor);
    return page;
}

bool history::searchIndexPending(const std::string& dbFile, std::chrono::milliseconds lockWait)
{
    std::error_code ec;
    if (!std::filesystem::exists(platform::pathFromUtf8(dbFile), ec))
        return false;
    Connection db(dbFile, lockWait, 0);
    const Parts parts = search::lookParts(db);
    return parts.indexed && parts.fillNext <= parts.fillEnd;
}

bool history::fillSearchIndex(const std::string& dbFile,
                              const std::function<bool(const IndexProgress&)>& progress,
                              std::chrono::milliseconds lockWait)
{
    // About a tenth of a second of work for each transaction.
    constexpr std::int64_t kStep = 10000;
    Connection db(dbFile, lockWait, 0);
    IndexProgress done{0, -1};
    for (;;) {
        WriteTransaction transaction(db);
        const Parts parts = search::lookParts(db);
        if (!parts.indexed)
            return false;
        if (parts.fillNext > parts.fillEnd)
            return true;
        if (done.total < 0) {
            Statement count(db, "SELECT count(*) FROM history WHERE id>=?1 AND id<=?2");
            count.bind(1, parts.fillNext).bind(2, parts.fillEnd).step();
            done.total = count.integer(0);
        }
        std::int64_t stepEnd = parts.fillEnd + 1;
        {
            Statement bound(db, "SELECT id FROM history WHERE id>=?1 AND id<=?2 "
                                "ORDER BY id LIMIT 1 OFFSET ?3");
            if (bound.bind(1, parts.fillNext).bind(2, parts.fillEnd).bind(3, kStep).step())
                stepEnd = bound.integer(0);
        }
        // A row of the range that the triggers indexed meanwhile (a title changed, an id
        // reused) is taken in once, as it is now.
        for (const char* sql :
             {"DELETE FROM history_search WHERE rowid>=?1 AND rowid<?2",
              "INSERT INTO history_search(rowid,title) SELECT id,title FROM history "
              "WHERE id>=?1 AND id<?2",
              "UPDATE history_state SET fill_next=?2 WHERE id=1"}) {
            Statement statement(db, sql);
            statement.bind(1, parts.fillNext).bind(2, stepEnd).step();
        }
        transaction.commit();
        done.done = std::min(done.total, done.done + kStep);
        if (progress && !progress(done))
            return false;
    }
}

void DeleteHistoryRow(const std::string& dbFile, const std::string& id,
                      std::chrono::milliseconds lockWait)
{
    Connection db(dbFile, lockWait);
    // Bound as text: the integer key's affinity turns "12" into 12, anything else matches
    // no row.
    Statement remove(db, "DELETE FROM history where id=?");
    remove.bind(1, id).step();
}

std::int64_t HistoryTimestamp()
{
    return DateTimeToUnixSeconds(base::localNow());
}
