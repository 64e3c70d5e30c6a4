#include "serve/task_runner.h"

#include "serve/task_request.h"
#include "session/link_result.h"
#include "session/waits.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace serve {

namespace {

void printLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

// One task's run: its lines on the standard error stream, its items' results into the queue.
class TaskRunner::Host : public session::BatchHost
{
public:
    Host(TaskRunner& runner, std::int64_t id, std::vector<ItemRow> items,
         const session::RunOptions& options)
        : m_runner(runner), m_id(id), m_items(std::move(items)), m_testMode(options.testMode),
          m_logDir(options.logDir)
    {
    }

    void appendLog(const std::string& line) override
    {
        printLine("[任务 " + std::to_string(m_id) + " " + std::to_string(m_position) + "] " + line);
    }
    void showStatus(const std::string&) override {}
    bool testMode() override { return m_testMode; }
    std::string logDir() override { return m_logDir; }
    // A cancel ends the link at once, as the program's end does.
    bool interrupted() override { return session::interruptSignal() != 0 || m_runner.m_cancelled; }
    bool stopRequested() override { return m_runner.m_cancelled; }

    void linkStarted(int r, const std::string&) override
    {
        m_position = m_items[static_cast<std::size_t>(r - 1)].position;
        m_runner.m_store.setItem(m_id, m_position, kRunning);
    }
    void linkFinished(int, const session::LinkResult& result) override
    {
        if (result.outcome == session::LinkOutcome::Interrupted) {
            // Cut short by the program's end, it runs again at the next start.
            m_runner.m_store.setItem(m_id, m_position, m_runner.m_cancelled ? kCancelled : kQueued);
            return;
        }
        const std::string json = session::resultJson(result);
        m_runner.m_store.setItem(m_id, m_position, session::statusText(result.outcome), json);
        nlohmann::ordered_json event = {{"id", std::to_string(m_id)}, {"position", m_position}};
        event["item"] = nlohmann::ordered_json::parse(json);
        m_runner.m_events.publish("item", event.dump());
        // A link that needs no page (of no supported site, saved before) waits for nothing:
        // the API is answered between links all the same.
        delays(0);
    }
    void batchEnded(const download::BatchTally&, session::BatchEnd) override {}

private:
    TaskRunner& m_runner;
    std::int64_t m_id;
    std::vector<ItemRow> m_items;
    bool m_testMode;
    std::string m_logDir;
    int m_position = 0;
};

TaskRunner::TaskRunner(TaskStore& store, session::BrowserSession& browser,
                       session::RunOptions options, std::string root, EventSink& events)
    : m_store(store), m_browser(browser), m_options(std::move(options)), m_root(std::move(root)),
      m_events(events)
{
}

void TaskRunner::tell(std::int64_t id, const std::string& status)
{
    const nlohmann::ordered_json event = {{"id", std::to_string(id)}, {"status", status}};
    m_events.publish("task", event.dump());
}

void TaskRunner::run(std::int64_t id)
{
    const std::optional<TaskRow> task = m_store.task(id);
    if (!task)
        return;
    std::vector<ItemRow> items = m_store.unfinished(id);
    std::vector<std::string> links;
    for (const ItemRow& item : items)
        links.push_back(item.link);
    m_running = id;
    m_cancelled = false;
    m_store.setStatus(id, kRunning);
    tell(id, kRunning);
    const session::RunOptions options =
        taskRunOptions(m_options, m_root, optionsFromJson(task->options));
    Host host(*this, id, std::move(items), options);
    if (!links.empty())
        session::BatchRun(m_browser, host, options).run(links);
    m_running = 0;
    std::string status;
    if (m_cancelled) {
        m_store.cancelItems(id);
        status = kCancelled;
    } else if (session::interruptSignal() != 0) {
        return; // taken up again at the next start
    } else {
        const std::optional<TaskRow> ended = m_store.task(id);
        status = ended && ended->failed > 0 ? kFailed : kDone;
    }
    m_store.setStatus(id, status);
    tell(id, status);
}

bool TaskRunner::cancel(std::int64_t id)
{
    const std::optional<TaskRow> task = m_store.task(id);
    if (!task || (task->status != kQueued && task->status != kRunning))
        return false;
    if (id == m_running) {
        // The run ends its link at once and tells the task cancelled.
        m_cancelled = true;
        return true;
    }
    if (m_onCancel)
        m_onCancel(id);
    m_store.cancelItems(id);
    m_store.setStatus(id, kCancelled);
    tell(id, kCancelled);
    return true;
}

} // namespace serve
