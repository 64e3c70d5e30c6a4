#include "serve/worker.h"

#include "serve/service.h"
#include "serve/task_request.h"
#include "session/batch_run.h"
#include "session/browser_session.h"
#include "session/link_result.h"
#include "session/waits.h"

#include <QtCore/QTimer>

#include <cstdio>
#include <map>
#include <unistd.h>

namespace serve {

namespace {

// How long an idle worker waits for a new item before it looks for stale ones again.
constexpr int kTakeWaitMs = 1000;

void printLine(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string consumerName()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return std::string(host) + "-" + std::to_string(getpid());
}

// One run of items that share their options: each result goes to the queue as it comes.
class ItemsHost : public session::BatchHost
{
public:
    ItemsHost(RedisQueue& queue, const std::string& worker, std::vector<QueueItem> items,
              const session::RunOptions& options)
        : m_queue(queue), m_worker(worker), m_items(std::move(items)), m_testMode(options.testMode),
          m_logDir(options.logDir)
    {
    }

    void appendLog(const std::string& line) override { printLine(line); }
    void linkLog(int r, const std::string& line) override
    {
        const QueueItem& item = m_items[static_cast<std::size_t>(r - 1)];
        printLine("[任务 " + std::to_string(item.task) + " " + std::to_string(item.position) +
                  "] " + line);
    }
    void showStatus(const std::string&) override {}
    bool testMode() override { return m_testMode; }
    std::string logDir() override { return m_logDir; }
    bool interrupted() override { return session::interruptSignal() != 0 || m_lost; }
    bool stopRequested() override { return m_lost; }

    void linkFinished(int r, const session::LinkResult& result) override
    {
        QueueItem& item = m_items[static_cast<std::size_t>(r - 1)];
        const std::string id = item.id;
        item.id.clear();
        // Cut short, it stays pending, for this worker's next start or another worker.
        if (result.outcome == session::LinkOutcome::Interrupted || m_lost)
            return;
        try {
            m_queue.finish({id, item.task, item.position, item.link, item.options},
                           session::resultJson(result), m_worker);
        } catch (const RedisError& e) {
            m_lost = true;
            m_error = e.what();
        }
    }
    void batchEnded(const download::BatchTally&, session::BatchEnd) override {}

    // The items not finished yet.
    std::vector<std::string> running() const
    {
        std::vector<std::string> ids;
        for (const QueueItem& item : m_items)
            if (!item.id.empty())
                ids.push_back(item.id);
        return ids;
    }
    const std::string& error() const { return m_error; }

private:
    RedisQueue& m_queue;
    const std::string& m_worker;
    std::vector<QueueItem> m_items;
    bool m_testMode;
    std::string m_logDir;
    bool m_lost = false;
    std::string m_error;
};

void runItems(RedisQueue& queue, session::BrowserSession& browser,
              const session::RunOptions& options, const WorkerOptions& worker,
              const std::vector<QueueItem>& items)
{
    // Items of one task share their options; a run takes those of one kind.
    std::map<std::string, std::vector<QueueItem>> byOptions;
    for (const QueueItem& item : items) {
        if (queue.cancelled(item.task))
            queue.drop(item);
        else
            byOptions[item.options].push_back(item);
    }
    for (auto& [json, group] : byOptions) {
        TaskOptions taskOptions;
        try {
            taskOptions = optionsFromJson(json);
        } catch (const std::exception&) {
            // A value of the wrong kind: the item runs with the worker's own options.
        }
        const session::RunOptions run = taskRunOptions(options, worker.root, taskOptions);
        std::vector<std::string> links;
        for (const QueueItem& item : group)
            links.push_back(item.link);
        ItemsHost host(queue, worker.name, group, run);
        QTimer keeper;
        keeper.setInterval(std::max(100, worker.claimAfterMs / 3));
        QObject::connect(&keeper, &QTimer::timeout, [&] {
            try {
                queue.keep(worker.name, host.running());
            } catch (const RedisError& e) {
                printLine(std::string("vidharbor: ") + e.what());
            }
        });
        keeper.start();
        session::BatchRun(browser, host, run).run(links);
        if (!host.error().empty())
            throw RedisError(host.error());
        if (session::interruptSignal() != 0)
            return;
    }
}

} // namespace

int runWorker(const session::RunOptions& options, const WorkerOptions& given)
{
    WorkerOptions worker = given;
    if (worker.name.empty())
        worker.name = consumerName();
    RedisQueue queue(worker.queue);
    queue.ensureGroup();

    session::installInterruptHandlers();
    session::BrowserSession browser;
    std::string error;
    if (!browser.start(options.browser, error)) {
        if (session::interruptSignal() != 0)
            return 128 + session::interruptSignal();
        throw ServiceError(error);
    }
    printLine("vidharbor: 工作进程已启动：" + worker.name + "，队列 " + worker.queue.text);

    const int count = std::max(1, options.parallel);
    std::string cursor = "0-0";
    while (session::interruptSignal() == 0) {
        std::vector<QueueItem> items =
            queue.claimStale(worker.name, count, worker.claimAfterMs, cursor);
        if (items.empty())
            items = queue.take(worker.name, count, kTakeWaitMs);
        if (!items.empty())
            runItems(queue, browser, options, worker, items);
        delays(0);
    }
    printLine("vidharbor: 已停止");
    return 128 + session::interruptSignal();
}

} // namespace serve
