// The batch with several links at once: each runs on a worker of its own (a page of the
// batch's browser and a thread with its own event loop), while this thread takes the links up
// in order, paces each site, and records the links as they finish.

#include "resolve/site_classification.h"
#include "session/batch_run.h"
#include "session/link_worker.h"
#include "session/waits.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>

namespace session {

namespace {

// The longest wait with nothing to start: a finished link or the stop button ends it sooner.
constexpr int kLongestLookMs = 60000;

// What the workers post, on this thread: lines go to the front end at once, ends are queued
// for the batch's loop. The transfers of the links running are told to the front end as one:
// their announced lengths and bytes added up.
class Listener : public LinkListener
{
public:
    explicit Listener(BatchHost& host) : m_host(host), m_events(host.transferEvents()) {}

    void linkLine(int r, const std::string& line) override { m_host.linkLog(r, line); }
    void linkStatus(int, const std::string& text) override { m_host.showStatus(text); }
    void linkPage(int, const std::string& url) override { m_host.showPage(url); }
    void linkDone(int r, LinkRun run) override
    {
        if (m_transfers.count(r))
            linkTransfer(r, 0, 0, true);
        done.emplace_back(r, std::move(run));
    }
    void linkTransfer(int r, std::int64_t announced, std::int64_t soFar, bool ended) override
    {
        const std::int64_t before = total(&Transfer::announced);
        const bool began = !m_transfers.count(r);
        if (ended)
            m_transfers.erase(r);
        else
            m_transfers[r] = {announced, soFar};
        if (m_transfers.empty()) {
            if (m_events.onEnd)
                m_events.onEnd();
            return;
        }
        if ((began || ended || total(&Transfer::announced) != before) && m_events.onBegin)
            m_events.onBegin(total(&Transfer::announced));
        if (m_events.onProgress)
            m_events.onProgress(total(&Transfer::soFar));
    }

    std::deque<std::pair<int, LinkRun>> done;

private:
    struct Transfer
    {
        std::int64_t announced = 0;
        std::int64_t soFar = 0;
    };
    std::int64_t total(std::int64_t Transfer::*field) const
    {
        std::int64_t sum = 0;
        for (const auto& [r, transfer] : m_transfers)
            sum += transfer.*field;
        return sum;
    }

    BatchHost& m_host;
    download::FetchEvents m_events;
    std::map<int, Transfer> m_transfers; // position → its transfers now
};

// A link of a site that is to run, not yet started.
struct Waiting
{
    int r = 0;
    std::string link;
    std::string historyError; // why the history could not tell whether it was saved before
};

} // namespace

void BatchRun::runParallel(const std::vector<std::string>& links)
{
    std::atomic<bool> interrupt{false};
    QObject home;
    Listener listener(m_host);
    std::vector<std::unique_ptr<LinkWorker>> workers;
    std::map<int, std::string> running;                     // position → link
    std::map<std::string, PaceClock::time_point> notBefore; // a site's interval after a link
    std::vector<Waiting> waiting;
    std::size_t next = 0;

    const auto freeWorker = [&]() -> LinkWorker* {
        for (const auto& worker : workers)
            if (!worker->busy())
                return worker.get();
        if (static_cast<int>(workers.size()) >= m_options.parallel)
            return nullptr;
        workers.push_back(
            std::make_unique<LinkWorker>(*m_session, m_options, home, listener, interrupt));
        return workers.back().get();
    };
    // The links up to a few ahead of those running: those that do not run are told in order,
    // the others wait for a worker and their site.
    const auto lookAhead = [&] {
        while (next < links.size() && static_cast<int>(waiting.size()) < m_options.parallel) {
            const int r = static_cast<int>(next) + 1;
            const std::string& link = links[next++];
            if (!resolve::siteOfKey(SiteKeyOf(link))) {
                m_host.linkStarted(r, link);
                record(r, {link, {}, LinkOutcome::Unsupported, {}, {}, {}, {"不支持的网站地址"}});
                continue;
            }
            std::string historyError;
            if (savedBefore(link, historyError)) {
                m_host.linkStarted(r, link);
                m_host.linkLog(r, "已下载，跳过");
                record(r, {link, SiteKeyOf(link), LinkOutcome::Skipped, {}, {}, {}, {}});
                continue;
            }
            waiting.push_back({r, link, historyError});
        }
    };
    // Starts what may start; returns the milliseconds until a waiting link's site may go on
    // (kLongestLookMs when none waits for its site).
    const auto startLinks = [&] {
        int nextLook = kLongestLookMs;
        const auto now = PaceClock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            const std::string site = SiteKeyOf(it->link);
            auto rest = m_pacing.pausedFor(site, now);
            if (const auto gap = notBefore.find(site); gap != notBefore.end() && gap->second > now)
                rest = std::max(
                    rest, std::chrono::duration_cast<std::chrono::milliseconds>(gap->second - now));
            LinkWorker* worker = nullptr;
            if (rest.count() > 0) {
                nextLook = std::min<int>(nextLook, static_cast<int>(rest.count()) + 1);
            } else if (m_pacing.mayStart(site) && (worker = freeWorker())) {
                m_host.linkStarted(it->r, it->link);
                if (!it->historyError.empty())
                    historyUnavailable(it->historyError);
                m_pacing.started(site);
                if (!browserReady(it->r, it->link)) {
                    it = waiting.erase(it);
                    continue;
                }
                LinkJob job{it->r, it->link, m_options.download, m_host.testMode(),
                            m_host.logDir()};
                m_host.adjustItemOptions(job.options);
                running[it->r] = it->link;
                worker->runLink(std::move(job));
                it = waiting.erase(it);
                continue;
            }
            ++it;
        }
        return nextLook;
    };
    const auto takeDone = [&] {
        while (!listener.done.empty()) {
            auto [r, run] = std::move(listener.done.front());
            listener.done.pop_front();
            const std::string link = running[r];
            running.erase(r);
            m_historyRefused = false;
            const LinkResult result = resultOf(link, run);
            notBefore[result.site] =
                PaceClock::now() + std::chrono::seconds(m_pacing.nextInterval());
            afterLink(r, result, run.refusal);
            // A transfer the stop button cut short ends the batch as the stop does.
            if (result.outcome == LinkOutcome::Interrupted && m_summary.end == BatchEnd::Finished)
                m_summary.end = m_host.interrupted() ? BatchEnd::Interrupted : BatchEnd::Stopped;
        }
    };
    const auto ending = [&] {
        return m_summary.end == BatchEnd::Finished &&
               (m_host.interrupted() || m_host.stopRequested());
    };

    for (;;) {
        takeDone();
        if (m_summary.end == BatchEnd::Finished) {
            if (m_host.interrupted())
                m_summary.end = BatchEnd::Interrupted;
            else if (m_host.stopRequested())
                m_summary.end = BatchEnd::Stopped;
        }
        // The stop and the program's end end the running links where they are: their
        // transfers are cut and their waits end.
        if (m_summary.end != BatchEnd::Finished && !interrupt) {
            interrupt = true;
            for (const auto& worker : workers)
                worker->wake();
        }
        int look = kLongestLookMs;
        // Each link started makes room to look further down the list.
        for (std::size_t ahead = 1; m_summary.end == BatchEnd::Finished && ahead > 0;) {
            lookAhead();
            ahead = waiting.size();
            look = startLinks();
            ahead -= waiting.size();
        }
        if (running.empty() &&
            (m_summary.end != BatchEnd::Finished || (next == links.size() && waiting.empty())))
            break;
        if (m_summary.end != BatchEnd::Finished) {
            // Every wait returns at once now: this one sleeps until a worker posts.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            continue;
        }
        delaysUntil(look, [&] { return !listener.done.empty() || ending(); });
    }
}

} // namespace session
