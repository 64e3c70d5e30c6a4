// The store's operations as the release before the search index wrote them, word for word
// but for the namespace that lets them sit beside today's: files written by either must stay
// readable and writable by the other.

#include "landed_history_store.h"

#include "history/history_store.h"

#include "base/myfuns.h"
#include "platform/utf8_path.h"

#include <sqlite3.h>

#include <filesystem>

using history::HistoryError;
using history::HistoryRow;

namespace {

// Why the history is unavailable, in the program's words; SQLite's own messages are English.
std::string reasonOf(int code, const std::string& file)
{
    std::error_code ec;
    const auto status = std::filesystem::status(platform::pathFromUtf8(file), ec);
    if (!ec && std::filesystem::is_directory(status))
        return "这是一个文件夹，不是文件";
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return "这不是普通文件";
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "文件正被其他程序占用";
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return "文件已损坏";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return "文件无法写入";
    case SQLITE_FULL:
        return "磁盘空间不足";
    case SQLITE_CANTOPEN:
        return "文件无法打开";
    case SQLITE_IOERR:
        return "文件读写出错";
    case SQLITE_NOMEM:
        return "内存不足";
    case SQLITE_ERROR:
        // The statements are the program's own: what fails is the file's table layout.
        return "文件中的表与程序不符";
    default:
        return "出错（错误码 " + std::to_string(code) + "）";
    }
}

[[noreturn]] void throwUnavailable(int code, const std::string& file)
{
    throw HistoryError("历史记录不可用：" + reasonOf(code, file) + "（" + file + "）");
}

// One short-lived connection; the file is created when missing. A database locked by another
// process (a second copy of the program, a viewer) is waited for before the step fails.
class Connection
{
public:
    Connection(const std::string& file, std::chrono::milliseconds lockWait,
               int flags = SQLITE_OPEN_CREATE)
        : m_file(file)
    {
        const int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | flags, nullptr);
        if (rc != SQLITE_OK) {
            const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
            sqlite3_close(m_db);
            throwUnavailable(code, file);
        }
        sqlite3_busy_timeout(m_db, static_cast<int>(lockWait.count()));
    }
    ~Connection() { sqlite3_close(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    [[noreturn]] void fail() const { throwUnavailable(sqlite3_extended_errcode(m_db), m_file); }

private:
    std::string m_file;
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

namespace landed {

void EnsureHistoryTable(const std::string& dbFile, std::chrono::milliseconds lockWait)
{
    Connection db(dbFile, lockWait);
    if (hasHistoryTable(db))
        return;
    {
        // Another program may be making the table at this moment: look again under the lock.
        WriteTransaction transaction(db);
        if (hasHistoryTable(db))
            return;
        execute(db, "CREATE TABLE history ([id] INTEGER PRIMARY KEY,"
                    "[title] VARCHAR (255),[url] VARCHAR (500),[path] VARCHAR (255),[addtime] "
                    "bigint(16));");
        transaction.commit();
    }
    // Each index commits by itself: one that cannot be made leaves the table for the rows.
    execute(db, "CREATE INDEX historyname ON [history]([title]);");
    execute(db, "CREATE INDEX urlname ON [history]([url]);");
    execute(db, "CREATE INDEX addtimename ON [history]([addtime]);");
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
                                        std::int64_t pageIndex, std::int64_t pageSize,
                                        std::chrono::milliseconds lockWait)
{
    std::vector<HistoryRow> rows;
    if (pageSize <= 0 || pageIndex < 0)
        return rows;
    Connection db(dbFile, lockWait);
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

} // namespace landed
