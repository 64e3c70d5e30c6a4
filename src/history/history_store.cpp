#include "history/history_store.h"

#include "base/myfuns.h"
#include "platform/utf8_path.h"

#include <sqlite3.h>

#include <filesystem>

using history::HistoryError;
using history::HistoryRow;

namespace {

// One short-lived connection; the file is created when missing. A database locked by another
// process (a second copy of the program, a viewer) is waited for before the step fails.
constexpr int kBusyTimeoutMs = 5000;

class Connection
{
public:
    explicit Connection(const std::string& file, int flags = SQLITE_OPEN_CREATE)
    {
        const int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
            sqlite3_close(m_db);
            throw HistoryError(message);
        }
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    [[noreturn]] void fail() const { throw HistoryError(sqlite3_errmsg(m_db)); }

private:
    sqlite3* m_db = nullptr;
};

class Statement
{
public:
    Statement(const Connection& db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            db.fail();
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text)
    {
        if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            m_db.fail();
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
            m_db.fail();
        return *this;
    }
    // True while a row is available.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            m_db.fail();
        return false;
    }
    std::string text(int column) const
    {
        const auto* p = sqlite3_column_text(m_stmt, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                 : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }

private:
    const Connection& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void execute(const Connection& db, const char* sql)
{
    Statement statement(db, sql);
    while (statement.step()) {
    }
}

// A write transaction that takes the write lock at its start, where the busy time-out
// applies; a read that later turns into a write could instead fail at once when another
// program writes at the same moment. Rolled back unless committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(const Connection& db) : m_db(db) { execute(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        if (!m_committed)
            sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit()
    {
        execute(m_db, "COMMIT");
        m_committed = true;
    }

private:
    const Connection& m_db;
    bool m_committed = false;
};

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

// The keyword box text as the filter uses it: blanks and control characters trimmed from
// both ends, single quotes removed.
std::string keywordOf(const std::string& raw)
{
    size_t first = 0;
    size_t last = raw.size();
    while (first < last && static_cast<unsigned char>(raw[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 32)
        --last;
    return withoutQuotes(raw.substr(first, last - first));
}

// The LIKE pattern of the keyword box text: its titles contain the keyword.
std::string likePattern(const std::string& raw)
{
    return '%' + keywordOf(raw) + '%';
}

} // namespace

void EnsureHistoryTable(const std::string& dbFile)
{
    Connection db(dbFile);
    if (hasHistoryTable(db))
        return;
    // Another program may be making the table at this moment: look again under the lock.
    WriteTransaction transaction(db);
    if (hasHistoryTable(db))
        return;
    execute(db, "CREATE TABLE history ([id] INTEGER PRIMARY KEY,"
                "[title] VARCHAR (255),[url] VARCHAR (500),[path] VARCHAR (255),[addtime] "
                "bigint(16));");
    execute(db, "CREATE INDEX historyname ON [history]([title]);");
    execute(db, "CREATE INDEX urlname ON [history]([url]);");
    execute(db, "CREATE INDEX addtimename ON [history]([addtime]);");
    transaction.commit();
}

void RecordHistory(const std::string& dbFile, const std::string& url, const std::string& title,
                   const std::string& path, const history::HistoryClock& clock)
{
    EnsureHistoryTable(dbFile);
    const std::string cleanUrl = withoutQuotes(url);
    const std::int64_t t = clock();

    Connection db(dbFile);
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
        update.bind(1, t).bind(2, *id).step();
    } else {
        Statement insert(db, "INSERT INTO history(url,title,path,addtime) VALUES (?,?,?,?);");
        insert.bind(1, cleanUrl)
            .bind(2, withoutQuotes(title))
            .bind(3, withoutQuotes(path))
            .bind(4, t);
        insert.step();
    }
    transaction.commit();
}

std::optional<HistoryRow> FindHistoryRow(const std::string& dbFile, const std::string& url)
{
    std::error_code ec;
    if (!std::filesystem::exists(platform::pathFromUtf8(dbFile), ec))
        return std::nullopt;
    Connection db(dbFile, 0);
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

std::int64_t CountHistory(const std::string& dbFile, const std::string& keyword)
{
    Connection db(dbFile);
    if (keyword.empty()) {
        Statement count(db, "SELECT count(*) as nums FROM history");
        count.step();
        return count.integer(0);
    }
    Statement count(db, "SELECT count(*) as nums FROM history where title like ?");
    count.bind(1, likePattern(keyword));
    count.step();
    return count.integer(0);
}

std::vector<HistoryRow> ListHistoryPage(const std::string& dbFile, const std::string& keyword,
                                        std::int64_t pageIndex, std::int64_t pageSize)
{
    std::vector<HistoryRow> rows;
    if (pageSize <= 0 || pageIndex < 0)
        return rows;
    Connection db(dbFile);
    const bool filtered = !keyword.empty();
    Statement page(db, filtered ? "SELECT `id`,`title`,`url`,`path` FROM history where title "
                                  "like ?3 order by addtime desc limit ?1 offset ?2"
                                : "SELECT `id`,`title`,`url`,`path` FROM history "
                                  "order by addtime desc limit ?1 offset ?2");
    page.bind(1, pageSize).bind(2, pageIndex * pageSize);
    if (filtered)
        page.bind(3, likePattern(keyword));
    while (page.step())
        rows.push_back({page.text(0), page.text(1), page.text(2), page.text(3)});
    return rows;
}

void DeleteHistoryRow(const std::string& dbFile, const std::string& id)
{
    Connection db(dbFile);
    // Bound as text: the integer key's affinity turns "12" into 12, anything else matches
    // no row.
    Statement remove(db, "DELETE FROM history where id=?");
    remove.bind(1, id).step();
}

std::int64_t HistoryTimestamp()
{
    return DateTimeToUnixSeconds(base::localNow());
}
