#pragma once

// The history store's thin layer over SQLite: one short-lived connection, prepared statements
// with bound values, transactions that roll back unless committed. Every failure throws
// history::HistoryError with the program's reason for it.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace history::sql {

[[noreturn]] void throwUnavailable(int code, const std::string& file);

// One connection; the file is created when missing unless `flags` says otherwise. A
// database locked by another process (a second copy of the program, a viewer) is waited for
// before a step fails.
class Connection
{
public:
    Connection(const std::string& file, std::chrono::milliseconds lockWait,
               int flags = SQLITE_OPEN_CREATE);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }
    const std::string& file() const { return m_file; }
    [[noreturn]] void fail() const;

private:
    std::string m_file;
    sqlite3* m_db = nullptr;
};

class Statement
{
public:
    Statement(const Connection& db, const char* sql);
    Statement(const Connection& db, const std::string& sql) : Statement(db, sql.c_str()) {}
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text);
    Statement& bind(int index, std::int64_t value);
    // True while a row is available.
    bool step();
    void reset();
    std::string text(int column) const;
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool isInteger(int column) const
    {
        return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
    }

private:
    const Connection& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

void execute(const Connection& db, const char* sql);
// The single integer a query gives (0 when it gives no row).
std::int64_t queryInteger(const Connection& db, const char* sql);

// A write transaction that takes the write lock at its start, where the busy time-out
// applies; a read that later turns into a write could instead fail at once when another
// program writes at the same moment. Rolled back unless committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(const Connection& db) : m_db(db) { execute(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit();

private:
    const Connection& m_db;
    bool m_committed = false;
};

// Several reads that see one state of the file.
class ReadTransaction
{
public:
    explicit ReadTransaction(const Connection& db) : m_db(db) { execute(db, "BEGIN"); }
    ~ReadTransaction() { sqlite3_exec(m_db.handle(), "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    const Connection& m_db;
};

} // namespace history::sql
