#include "session/link_worker.h"

#include "download/file_fetcher.h"
#include "session/batch_run.h"
#include "session/waits.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

namespace session {

// The link's lines, status and files on the worker's thread: the lines are posted to the
// batch's thread, the failure lines kept, the files fetched here.
class LinkWorker::Relay : public SiteView, public DownloadHost
{
public:
    Relay(LinkWorker& worker, const LinkJob& job) : m_worker(worker), m_job(job) {}

    void appendLog(const std::string& line) override
    {
        if (line.find("失败") != std::string::npos)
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
        download::FetchOptions options = m_worker.m_options.fetch;
        options.minimumBytes = minimumBytes;
        options.part = part;
        if (m_job.testMode)
            options.errorLogDir = m_job.logDir;
        download::FetchEvents events;
        events.onIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
        events.cancelRequested = [this] { return interrupted(); };
        const download::FetchResult result =
            download::fetchFile(url, referer, path, options, events);
        if (interrupted())
            throw Interrupted();
        return result;
    }
    void showPage(const std::string& url) override
    {
        m_worker.post([&l = m_worker.m_listener, r = m_job.r, url] { l.linkPage(r, url); });
    }

    std::vector<std::string> failures;

private:
    LinkWorker& m_worker;
    const LinkJob& m_job;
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
    SessionLinkSteps steps(session, m_options.browser, m_options.fixedWait, m_options.videoQuality);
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
