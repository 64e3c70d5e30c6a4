#include "serve/task_dispatch.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace serve {

namespace {

constexpr int kResultsAtOnce = 100;

} // namespace

TaskDispatch::TaskDispatch(TaskStore& store, RedisQueue& queue, TaskRunner& runner)
    : m_store(store), m_queue(queue), m_runner(runner)
{
    m_runner.onCancel([this](std::int64_t id) {
        try {
            m_queue.cancelTask(id);
        } catch (const RedisError& e) {
            // The task is cancelled all the same; its results are dropped as they come.
            const std::string line = std::string("vidharbor: ") + e.what() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    });
}

TaskDispatch::~TaskDispatch()
{
    m_runner.onCancel({});
}

void TaskDispatch::dispatchWaiting()
{
    while (const std::optional<std::int64_t> id = m_store.nextWaiting()) {
        const std::optional<TaskRow> task = m_store.task(*id);
        if (!task)
            return;
        // Should the service end between the two, the items go out again at its next start:
        // a result twice changes nothing, an item never sent would be lost.
        for (const ItemRow& item : m_store.unfinished(*id))
            m_queue.addItem({{}, *id, item.position, item.link, task->options});
        m_store.setStatus(*id, kRunning);
        m_runner.tell(*id, kRunning);
        if (task->items == 0) {
            m_store.setStatus(*id, kDone);
            m_runner.tell(*id, kDone);
        }
    }
}

bool TaskDispatch::readResults()
{
    bool any = false;
    for (;;) {
        const std::vector<QueueResult> results = m_queue.results(m_lastResult, kResultsAtOnce);
        for (const QueueResult& result : results) {
            take(result);
            m_lastResult = result.id;
        }
        any = any || !results.empty();
        if (results.size() < static_cast<std::size_t>(kResultsAtOnce))
            return any;
    }
}

void TaskDispatch::take(const QueueResult& result)
{
    const std::optional<TaskRow> task = m_store.task(result.task);
    if (!task || task->status != kRunning)
        return;
    bool open = false;
    for (const ItemRow& item : m_store.unfinished(result.task))
        open = open || item.position == result.position;
    const nlohmann::ordered_json line =
        nlohmann::ordered_json::parse(result.result, nullptr, false);
    if (!open || !line.is_object() || !line.contains("status") || !line["status"].is_string())
        return;
    m_store.setItem(result.task, result.position, line["status"].get<std::string>(), result.result);
    nlohmann::ordered_json event = {{"id", std::to_string(result.task)},
                                    {"position", result.position}};
    event["item"] = line;
    m_runner.tellItem(event.dump());
    if (m_store.unfinished(result.task).empty()) {
        const std::optional<TaskRow> ended = m_store.task(result.task);
        const std::string status = ended && ended->failed > 0 ? kFailed : kDone;
        m_store.setStatus(result.task, status);
        m_runner.tell(result.task, status);
    }
}

} // namespace serve
