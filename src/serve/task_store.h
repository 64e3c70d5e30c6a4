#pragma once

// The service's queue in an SQLite file: each task with its options and its items, one per
// link, each with the JSON line of its result once it ran. It outlives the process: a task
// that was running when the process ended is taken up again at the next start, from its first
// item that did not finish. Values are always bound as statement parameters. Failures throw
// QueueError, which says in the program's words why the queue is unavailable.

#include "history/sqlite_access.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace serve {

// what(): "任务队列不可用：" + the reason + the file in full-width brackets.
class QueueError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A task's status as the API names it: "queued", "running", "done" (every item done or saved
// before), "failed" (some item failed) or "cancelled".
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kRunning = "running";
inline constexpr const char* kDone = "done";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kCancelled = "cancelled";

struct TaskRow
{
    std::int64_t id = 0;
    std::string status;
    std::int64_t created = 0; // seconds since the epoch
    std::string options;      // the task's options as a JSON object
    int items = 0;
    int finished = 0; // items with a result
    int failed = 0;
};

struct ItemRow
{
    int position = 0; // from 1
    std::string link;
    std::string status; // "queued", "running", a result's status, or "cancelled"
    std::string result; // the result's JSON line; empty until the item ran
};

class TaskStore
{
public:
    // Opens the file (made when missing) and its tables.
    explicit TaskStore(const std::string& file);

    std::int64_t add(const std::string& options, const std::vector<std::string>& links,
                     std::int64_t created);
    std::optional<TaskRow> task(std::int64_t id) const;
    std::vector<ItemRow> items(std::int64_t id) const;
    // Newest first: `count` tasks from the `offset`th on.
    std::vector<TaskRow> tasks(int offset, int count) const;
    int taskCount() const;

    // The task to run next: one the last process left running first, then the oldest queued.
    std::optional<std::int64_t> next() const;
    // The oldest task that waits (not one left running): what a service on the shared queue
    // hands out next, its running tasks being with the workers already.
    std::optional<std::int64_t> nextWaiting() const;
    // The items of the task still to run, in order.
    std::vector<ItemRow> unfinished(std::int64_t id) const;

    void setStatus(std::int64_t id, const std::string& status);
    void setItem(std::int64_t id, int position, const std::string& status,
                 const std::string& result = {});
    // Every item still to run of the task becomes "cancelled".
    void cancelItems(std::int64_t id);
    // Items a process that ended left running are to run again.
    void requeueRunningItems();

private:
    template <typename Body> auto guarded(Body&& body) const;

    std::unique_ptr<history::sql::Connection> m_db;
};

} // namespace serve
