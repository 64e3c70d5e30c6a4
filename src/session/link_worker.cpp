#include "session/link_worker.h"

#include "download/file_fetcher.h"
#include "session/batch_run.h"
#include "session/waits.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <exception>

namespace session {

namespace {

// Progress is told to the batch's thread at most this often (a chunk arrives far more often).
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

} // namespace

// The link's lines, status and files on the worker's thread: the lines are posted to the
// batch's thread, the failure lines kept, the files fetched here and their progress posted.
class LinkWorker::Relay : public SiteView, public DownloadHost
{
public:
    Relay(LinkWorker& worker, const LinkJob& job) : m_worker(worker), m_job(job) {}

    void appendLog(const std::string& line) override
    {
        if (failureLine(line))
            failures.push_back(line);
        tell(line);
    }
    // A line that is no failure line of the steps (the error that ended them).
    void tell(const std::string& line)
    {
        m_worker.post([&l = m_worker.m_listener, r = m_job.r, line] { l.linkLine(r, line); });
    }
    void showStatus(const std::string& text) override
    {
        m_worker.post([&l = m_worker.m_listener, r = m_job.r, text] { l.linkStatus(r, text); });
    }
    bool testMode() override { return m_job.testMode; }
    std::string logDir() override { return m_job.logDir; }
    bool interrupted() override
    {
        return m_worker.m_stop || closeRequested() || interruptSignal() != 0;
    }

    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes,
                                download::MediaPart part) override
    {
        download::FetchOptions options = fetchOptions();
        options.minimumBytes = minimumBytes;
        options.part = part;
        const download::FetchResult result =
            download::fetchFile(url, referer, path, options, events());
        transfersEnded();
        return result;
    }
    std::optional<download::ItemTransfers> transfers() override
    {
        return download::ItemTransfers{fetchOptions(), events(),
                                       transfersPerItem(m_worker.m_options.parallel)};
    }
    // A transfer the stop or the program's end cut short ends the link.
    void transfersEnded() override
    {
        if (interrupted())
            throw Interrupted();
    }
    void showPage(const std::string& url) override
    {
        m_worker.post([&l = m_worker.m_listener, r = m_job.r, url] { l.linkPage(r, url); });
    }

    std::vector<std::string> failures;

private:
    download::FetchOptions fetchOptions()
    {
        return linkFetchOptions(m_worker.m_options, m_job.testMode, m_job.logDir);
    }
    download::FetchEvents events()
    {
        download::FetchEvents events;
        events.onBegin = [this](std::int64_t announced) {
            m_announced = announced;
            m_told = {};
            progress(0);
        };
        events.onProgress = [this](std::int64_t soFar) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_told < kProgressInterval && soFar < m_announced)
                return;
            m_told = now;
            progress(soFar);
        };
        events.onEnd = [this] {
            m_worker.post([&l = m_worker.m_listener, r = m_job.r, a = m_announced] {
                l.linkTransfer(r, a, a, true);
            });
        };
        events.onIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
        events.cancelRequested = [this] { return interrupted(); };
        return events;
    }
    void progress(std::int64_t soFar)
    {
        m_worker.post([&l = m_worker.m_listener, r = m_job.r, a = m_announced, soFar] {
            l.linkTransfer(r, a, soFar, false);
        });
    }

    LinkWorker& m_worker;
    const LinkJob& m_job;
    std::int64_t m_announced = 0;
    std::chrono::steady_clock::time_point m_told;
};

LinkWorker::LinkWorker(BrowserSession& owner, const RunOptions& options, QObject& home,
                       LinkListener& listener, const std::atomic<bool>& stop)
    : m_owner(owner), m_options(options), m_home(home), m_listener(listener), m_stop(stop)
{
    start();
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_context != nullptr; });
}

LinkWorker::~LinkWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_context)
            QMetaObject::invokeMethod(
                m_context, [this] { quit(); }, Qt::QueuedConnection);
    }
    wait();
}

void LinkWorker::run()
{
    BrowserSession session;
    session.openPageIn(m_owner);
    SessionLinkSteps steps(session, m_options.browser, m_options.fixedWait, m_options.videoQuality,
                           listingOf(m_options));
    QObject context;
    {
        const std::lock_guard lock(m_mutex);
        m_context = &context;
        m_steps = &steps;
    }
    m_ready.notify_all();
    exec();
    const std::lock_guard lock(m_mutex);
    m_context = nullptr;
    m_steps = nullptr;
}

void LinkWorker::runLink(LinkJob job)
{
    m_busy = true;
    const std::lock_guard lock(m_mutex);
    QMetaObject::invokeMethod(
        m_context, [this, job = std::move(job)] { work(job); }, Qt::QueuedConnection);
}

void LinkWorker::wake()
{
    const std::lock_guard lock(m_mutex);
    if (m_context)
        QMetaObject::invokeMethod(
            m_context, [] {}, Qt::QueuedConnection);
}

void LinkWorker::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(&m_home, std::move(call), Qt::QueuedConnection);
}

// On the worker's thread.
void LinkWorker::work(const LinkJob& job)
{
    Relay relay(*this, job);
    LinkRun run;
    download::DownloadOptions options = job.options;
    try {
        run.saved = m_steps->runLink(job.link, relay, relay, options, {});
    } catch (const Interrupted&) {
        run.interrupted = true;
    } catch (const std::exception& e) {
        run.error = e.what();
        relay.tell(run.error);
    }
    run.refusal = m_steps->lastRefusal();
    run.failures = std::move(relay.failures);
    run.saveroompath = options.layout.saveroompath;
    post([this, r = job.r, run = std::move(run)]() mutable {
        m_busy = false;
        m_listener.linkDone(r, std::move(run));
    });
}

} // namespace session
