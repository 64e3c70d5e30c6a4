/*
 * Runs posted tasks in order on one thread, with the queue and the stop flag guarded by m_mutex.
 * Stopping drops queued tasks but lets the running one finish.
 */
#include "browser/worker_thread.h"

#include "browser/browser_log.h"

#include <exception>

namespace browser {

// m_thread is declared last, so the mutex, queue and flag exist before run() starts using them.
WorkerThread::WorkerThread(std::string name) : m_name(std::move(name)), m_thread([this] { run(); })
{
}

WorkerThread::~WorkerThread()
{
    stop();
}

void WorkerThread::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void WorkerThread::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_wake.notify_one();
    // A task may call stop() itself; a thread cannot join itself, so the join is skipped then.
    if (m_thread.joinable() && !isCurrent())
        m_thread.join();
}

void WorkerThread::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping)
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            // Runs without the lock, so a task can post further tasks.
            task();
        } catch (const std::exception& e) {
            // A failing handler must not take the browser layer down with it.
            logBrowser(m_name + ": " + e.what());
        }
    }
}

} // namespace browser
