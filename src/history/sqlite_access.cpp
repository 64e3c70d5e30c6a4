/*
 * Wraps SQLite's connection, statement and write transaction in objects that clean up in their
 * destructors, and turns failing result codes into HistoryError. A Statement is prepared on a
 * Connection, bound, stepped and then read by column, and must be gone before its Connection
 * closes. Failures while preparing, binding or stepping go through Connection::fail to
 * throwUnavailable, which words the message.
 */
#include "history/sqlite_access.h"

#include "history/history_store.h"
#include "platform/utf8_path.h"

#include <filesystem>

namespace history::sql {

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
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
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

} // namespace

void throwUnavailable(int code, const std::string& file)
{
    throw HistoryError("历史记录不可用：" + reasonOf(code, file) + "（" + file + "）");
}

Connection::Connection(const std::string& file, std::chrono::milliseconds lockWait, int flags)
    : m_file(file)
{
    const int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the extended code and must be
        // closed here, since a throwing constructor gets no destructor call.
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close(m_db);
        throwUnavailable(code, file);
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(lockWait.count()));
}

Connection::~Connection()
{
    sqlite3_close(m_db);
}

void Connection::fail() const
{
    throwUnavailable(sqlite3_extended_errcode(m_db), m_file);
}

Statement::Statement(const Connection& db, const char* sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK)
        db.fail();
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement& Statement::bind(int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass temporaries such as the
    // result of withoutQuotes.
    if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        m_db.fail();
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        m_db.fail();
    return *this;
}

bool Statement::step()
{
    // An INSERT, UPDATE or DELETE does its work in this call and returns false.
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        m_db.fail();
    return false;
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
}

std::string Statement::text(int column) const
{
    // The text is fetched before its byte count because fetching may convert the value; NULL reads
    // as an empty string.
    const auto* p = sqlite3_column_text(m_stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string();
}

void execute(const Connection& db, const char* sql)
{
    Statement statement(db, sql);
    while (statement.step()) {
    }
}

std::int64_t queryInteger(const Connection& db, const char* sql)
{
    Statement statement(db, sql);
    // No row and a stored 0 look the same to the caller.
    return statement.step() ? statement.integer(0) : 0;
}

WriteTransaction::~WriteTransaction()
{
    // The result is ignored, as this may run while an exception unwinds.
    if (!m_committed)
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::commit()
{
    execute(m_db, "COMMIT");
    // Set only after COMMIT succeeds; if it throws, the destructor rolls back.
    m_committed = true;
}

} // namespace history::sql
