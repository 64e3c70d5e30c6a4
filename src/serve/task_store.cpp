#include "serve/task_store.h"

#include "history/history_store.h"

#include <string_view>

namespace serve {

namespace {

constexpr std::string_view kHistoryPrefix = "历史记录不可用：";

// The SQLite layer words its failures for the history; here they are the queue's.
[[noreturn]] void throwQueueError(const history::HistoryError& e)
{
    std::string_view reason = e.what();
    if (reason.substr(0, kHistoryPrefix.size()) == kHistoryPrefix)
        reason.remove_prefix(kHistoryPrefix.size());
    throw QueueError("任务队列不可用：" + std::string(reason));
}

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS tasks (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " status TEXT NOT NULL, created INTEGER NOT NULL, options TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS items (task INTEGER NOT NULL REFERENCES tasks(id),"
    " position INTEGER NOT NULL, link TEXT NOT NULL, status TEXT NOT NULL,"
    " result TEXT NOT NULL DEFAULT '', PRIMARY KEY (task, position))",
    "CREATE INDEX IF NOT EXISTS tasks_by_status ON tasks(status, id)",
};

constexpr const char* kTaskColumns =
    "SELECT t.id, t.status, t.created, t.options,"
    " (SELECT COUNT(*) FROM items i WHERE i.task = t.id),"
    " (SELECT COUNT(*) FROM items i WHERE i.task = t.id AND i.result <> ''),"
    " (SELECT COUNT(*) FROM items i WHERE i.task = t.id AND i.status = 'failed')"
    " FROM tasks t ";

TaskRow taskOf(const history::sql::Statement& row)
{
    return {row.integer(0),
            row.text(1),
            row.integer(2),
            row.text(3),
            static_cast<int>(row.integer(4)),
            static_cast<int>(row.integer(5)),
            static_cast<int>(row.integer(6))};
}

std::vector<ItemRow> itemsOf(history::sql::Statement& query)
{
    std::vector<ItemRow> rows;
    while (query.step())
        rows.push_back(
            {static_cast<int>(query.integer(0)), query.text(1), query.text(2), query.text(3)});
    return rows;
}

} // namespace

template <typename Body> auto TaskStore::guarded(Body&& body) const
{
    try {
        return body();
    } catch (const history::HistoryError& e) {
        throwQueueError(e);
    }
}

TaskStore::TaskStore(const std::string& file)
{
    guarded([&] {
        m_db = std::make_unique<history::sql::Connection>(file, history::kLockWait);
        // Each item's result is a write of its own: the log keeps them cheap, and a process
        // that ends loses none of them.
        history::sql::execute(*m_db, "PRAGMA journal_mode=WAL");
        history::sql::execute(*m_db, "PRAGMA synchronous=NORMAL");
        for (const char* statement : kSchema)
            history::sql::execute(*m_db, statement);
        return 0;
    });
}

std::int64_t TaskStore::add(const std::string& options, const std::vector<std::string>& links,
                            std::int64_t created)
{
    return guarded([&] {
        history::sql::WriteTransaction transaction(*m_db);
        history::sql::Statement task(
            *m_db, "INSERT INTO tasks (status, created, options) VALUES (?, ?, ?)");
        task.bind(1, std::string(kQueued)).bind(2, created).bind(3, options);
        task.step();
        const std::int64_t id = sqlite3_last_insert_rowid(m_db->handle());
        history::sql::Statement item(
            *m_db, "INSERT INTO items (task, position, link, status) VALUES (?, ?, ?, ?)");
        for (std::size_t i = 0; i < links.size(); ++i) {
            item.bind(1, id)
                .bind(2, static_cast<std::int64_t>(i + 1))
                .bind(3, links[i])
                .bind(4, std::string(kQueued));
            item.step();
            item.reset();
        }
        transaction.commit();
        return id;
    });
}

std::optional<TaskRow> TaskStore::task(std::int64_t id) const
{
    return guarded([&]() -> std::optional<TaskRow> {
        history::sql::Statement query(*m_db, std::string(kTaskColumns) + "WHERE t.id = ?");
        query.bind(1, id);
        if (!query.step())
            return std::nullopt;
        return taskOf(query);
    });
}

std::vector<ItemRow> TaskStore::items(std::int64_t id) const
{
    return guarded([&] {
        history::sql::Statement query(*m_db, "SELECT position, link, status, result FROM items"
                                             " WHERE task = ? ORDER BY position");
        query.bind(1, id);
        return itemsOf(query);
    });
}

std::vector<TaskRow> TaskStore::tasks(int offset, int count) const
{
    return guarded([&] {
        history::sql::Statement query(*m_db, std::string(kTaskColumns) +
                                                 "ORDER BY t.id DESC LIMIT ? OFFSET ?");
        query.bind(1, static_cast<std::int64_t>(count)).bind(2, static_cast<std::int64_t>(offset));
        std::vector<TaskRow> rows;
        while (query.step())
            rows.push_back(taskOf(query));
        return rows;
    });
}

int TaskStore::taskCount() const
{
    return guarded([&] {
        return static_cast<int>(history::sql::queryInteger(*m_db, "SELECT COUNT(*) FROM tasks"));
    });
}

std::optional<std::int64_t> TaskStore::next() const
{
    return guarded([&]() -> std::optional<std::int64_t> {
        history::sql::Statement query(*m_db, "SELECT id FROM tasks WHERE status IN (?, ?)"
                                             " ORDER BY status = ? DESC, id LIMIT 1");
        query.bind(1, std::string(kRunning))
            .bind(2, std::string(kQueued))
            .bind(3, std::string(kRunning));
        if (!query.step())
            return std::nullopt;
        return query.integer(0);
    });
}

std::optional<std::int64_t> TaskStore::nextWaiting() const
{
    return guarded([&]() -> std::optional<std::int64_t> {
        history::sql::Statement query(*m_db,
                                      "SELECT id FROM tasks WHERE status = ? ORDER BY id LIMIT 1");
        query.bind(1, std::string(kQueued));
        if (!query.step())
            return std::nullopt;
        return query.integer(0);
    });
}

std::vector<ItemRow> TaskStore::unfinished(std::int64_t id) const
{
    return guarded([&] {
        history::sql::Statement query(*m_db,
                                      "SELECT position, link, status, result FROM items"
                                      " WHERE task = ? AND status IN (?, ?) ORDER BY position");
        query.bind(1, id).bind(2, std::string(kQueued)).bind(3, std::string(kRunning));
        return itemsOf(query);
    });
}

void TaskStore::setStatus(std::int64_t id, const std::string& status)
{
    guarded([&] {
        history::sql::Statement update(*m_db, "UPDATE tasks SET status = ? WHERE id = ?");
        update.bind(1, status).bind(2, id);
        update.step();
        return 0;
    });
}

void TaskStore::setItem(std::int64_t id, int position, const std::string& status,
                        const std::string& result)
{
    guarded([&] {
        history::sql::Statement update(
            *m_db, "UPDATE items SET status = ?, result = ? WHERE task = ? AND position = ?");
        update.bind(1, status).bind(2, result).bind(3, id).bind(
            4, static_cast<std::int64_t>(position));
        update.step();
        return 0;
    });
}

void TaskStore::cancelItems(std::int64_t id)
{
    guarded([&] {
        history::sql::Statement update(
            *m_db, "UPDATE items SET status = ? WHERE task = ? AND status IN (?, ?)");
        update.bind(1, std::string(kCancelled))
            .bind(2, id)
            .bind(3, std::string(kQueued))
            .bind(4, std::string(kRunning));
        update.step();
        return 0;
    });
}

void TaskStore::requeueRunningItems()
{
    guarded([&] {
        history::sql::Statement update(*m_db, "UPDATE items SET status = ? WHERE status = ?");
        update.bind(1, std::string(kQueued)).bind(2, std::string(kRunning));
        update.step();
        return 0;
    });
}

} // namespace serve
