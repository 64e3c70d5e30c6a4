#pragma once

// The service's tasks on the one engine: the next task of the queue is run with
// session::BatchRun over its items still to run, one link at a time, and what became of each
// link goes into the queue and out as an event. A cancelled task ends its link at once, as the
// program's end does; the program's end leaves the task running in the queue, for the next
// start to take up again at the item it cut short.

#include "serve/task_store.h"
#include "session/batch_run.h"
#include "session/browser_session.h"
#include "session/run_options.h"

#include <cstdint>
#include <functional>
#include <string>

namespace serve {

// Where the service's events go (the API's event stream): a name and a JSON object.
class EventSink
{
public:
    virtual ~EventSink() = default;
    virtual void publish(const std::string& event, const std::string& json) = 0;
};

class TaskRunner
{
public:
    TaskRunner(TaskStore& store, session::BrowserSession& browser, session::RunOptions options,
               std::string root, EventSink& events);

    // Runs the task to its end, its cancel or the program's end.
    void run(std::int64_t id);
    // Cancels a waiting or running task; false when it has ended already.
    bool cancel(std::int64_t id);
    // The task's status and its id as an event.
    void tell(std::int64_t id, const std::string& status);
    // An item's result as an event ({"id", "position", "item"}).
    void tellItem(const std::string& json) { m_events.publish("item", json); }

    const std::string& root() const { return m_root; }
    // Called for each task cancelled that is not running here (its items may be elsewhere).
    void onCancel(std::function<void(std::int64_t)> cancelled)
    {
        m_onCancel = std::move(cancelled);
    }

private:
    class Host;

    TaskStore& m_store;
    session::BrowserSession& m_browser;
    session::RunOptions m_options;
    std::string m_root;
    EventSink& m_events;
    std::int64_t m_running = 0;
    bool m_cancelled = false;
    std::function<void(std::int64_t)> m_onCancel;
};

} // namespace serve
