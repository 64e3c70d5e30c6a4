#pragma once

// A service on the shared Redis queue: its tasks' items go to the items stream for the
// workers, instead of running here, and the results stream fills the tasks' items. The tasks
// themselves stay in the service's SQLite queue; a task is "running" once its items are with
// the workers. Results are read from the stream's start at every start of the service, and a
// result of an item that has one already, or of a cancelled task, changes nothing. A cancelled
// task's items that no worker began are passed over by the workers.

#include "serve/redis_queue.h"
#include "serve/task_runner.h"
#include "serve/task_store.h"

#include <cstdint>
#include <string>

namespace serve {

class TaskDispatch
{
public:
    TaskDispatch(TaskStore& store, RedisQueue& queue, TaskRunner& runner);
    ~TaskDispatch();
    TaskDispatch(const TaskDispatch&) = delete;
    TaskDispatch& operator=(const TaskDispatch&) = delete;

    // Hands every waiting task's items to the workers.
    void dispatchWaiting();
    // Takes the results that came since the last call; true when there were any.
    bool readResults();

private:
    void take(const QueueResult& result);

    TaskStore& m_store;
    RedisQueue& m_queue;
    TaskRunner& m_runner;
    std::string m_lastResult = "0";
};

} // namespace serve
