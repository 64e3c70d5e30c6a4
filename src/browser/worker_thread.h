#pragma once

// A thread that runs posted tasks one after another, in order. The browser layer has two:
// one for the browser's page events and one for its network events.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace browser {

class WorkerThread
{
public:
    explicit WorkerThread(std::string name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Queues a task; ignored once stop() has begun.
    void post(std::function<void()> task);
    // Lets the running task finish, drops the queued ones and joins the thread.
    void stop();
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace browser
