#include "session/batch_run.h"

#include "history/history_store.h"
#include "platform/utf8_path.h"
#include "resolve/list_links.h"
#include "resolve/listing.h"
#include "resolve/site_classification.h"
#include "resolve/site_methods.h"
#include "session/allocator.h"
#include "session/link_worker.h"
#include "session/waits.h"

#include <QCoreApplication>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace session {

namespace {

std::int64_t sizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::pathFromUtf8(path), ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

std::string refusalLine(const std::string& site, int status, int seconds)
{
    return SiteLabelOf(site) + "拒绝访问（HTTP " + std::to_string(status) + "），该站点暂停" +
           std::to_string(seconds) + "秒";
}

void addFile(LinkResult& result, const char* kind, const std::string& path)
{
    if (!path.empty())
        result.files.push_back({kind, path, sizeOf(path)});
}

// The lines of one link pass through here on their way to the front end, which keeps the
// link's failure lines; the output step's files go through the host's fetch.
class LinkRelay : public SiteView, public DownloadHost
{
public:
    LinkRelay(BatchHost& host, const RunOptions& options) : m_host(host), m_options(options) {}

    void appendLog(const std::string& line) override
    {
        if (failureLine(line))
            failures.push_back(line);
        m_host.appendLog(line);
    }
    void showStatus(const std::string& text) override { m_host.showStatus(text); }
    bool testMode() override { return m_host.testMode(); }
    std::string logDir() override { return m_host.logDir(); }
    bool interrupted() override { return m_host.interrupted(); }

    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes,
                                download::MediaPart part) override
    {
        download::FetchOptions options = fetchOptions();
        options.minimumBytes = minimumBytes;
        options.part = part;
        const download::FetchResult result =
            download::fetchFile(url, referer, path, options, m_host.transferEvents());
        transfersEnded();
        return result;
    }
    std::optional<download::ItemTransfers> transfers() override
    {
        return download::ItemTransfers{fetchOptions(), m_host.transferEvents(),
                                       transfersPerItem(m_options.parallel)};
    }
    // A transfer the program's end cut short ends the link.
    void transfersEnded() override
    {
        if (m_host.interrupted())
            throw Interrupted();
    }
    void showPage(const std::string& url) override { m_host.showPage(url); }

    std::vector<std::string> failures;

private:
    // Test mode is looked at when the files are fetched.
    download::FetchOptions fetchOptions()
    {
        return linkFetchOptions(m_options, m_host.testMode(), m_host.logDir());
    }

    BatchHost& m_host;
    const RunOptions& m_options;
};

// The relay's failure lines go first in the link's failures, whatever ended the link.
struct KeepFailures
{
    LinkRelay& relay;
    LinkResult& result;
    ~KeepFailures()
    {
        result.failures.insert(result.failures.begin(), relay.failures.begin(),
                               relay.failures.end());
    }
};

} // namespace

void BatchHost::linkLog(int, const std::string& line)
{
    appendLog(line);
}

void BatchHost::linkStarted(int, const std::string&) {}

void BatchHost::listListed(const std::string&, int) {}

void BatchHost::itemFinished(const std::string&, const LinkResult&) {}

void BatchHost::adjustItemOptions(download::DownloadOptions&) {}

download::ItemResult LinkSteps::runLinkAt(const std::string& link, const std::string&,
                                          SiteView& view, DownloadHost& output,
                                          download::DownloadOptions& options,
                                          const Prepare& prepare)
{
    return runLink(link, view, output, options, prepare);
}

download::ItemResult LinkSteps::saveRecord(const std::string& link,
                                           const resolve::ItemValues& record, DownloadHost& output,
                                           download::DownloadOptions& options,
                                           const Prepare& prepare)
{
    if (prepare)
        prepare(options);
    return download::downloadItem(output, options, download::downloadValuesOf(link, record));
}

download::FetchEvents BatchHost::transferEvents()
{
    download::FetchEvents events;
    events.onIdle = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); };
    // An interrupted transfer ends at once and takes its temporary file along.
    events.cancelRequested = [this] { return interrupted(); };
    return events;
}

void BatchHost::showPage(const std::string&) {}

void BatchHost::pause(int seconds)
{
    delaysUntil(seconds * 1000, [this] { return stopRequested() || interrupted(); });
}

bool BatchHost::stopRequested()
{
    return false;
}

SessionLinkSteps::SessionLinkSteps(BrowserSession& session, BrowserStart start, bool fixedWait,
                                   resolve::VideoQuality quality, resolve::ListingOptions listing)
    : m_session(session), m_start(std::move(start)), m_fixedWait(fixedWait), m_quality(quality),
      m_listing(std::move(listing))
{
}

download::ItemResult SessionLinkSteps::runLink(const std::string& link, SiteView& view,
                                               DownloadHost& output,
                                               download::DownloadOptions& options,
                                               const Prepare& prepare)
{
    return runLinkAt(link, link, view, output, options, prepare);
}

download::ItemResult SessionLinkSteps::runLinkAt(const std::string& link,
                                                 const std::string& address, SiteView& view,
                                                 DownloadHost& output,
                                                 download::DownloadOptions& options,
                                                 const Prepare& prepare)
{
    std::string error;
    if (!m_session.ensureRunning(m_start, error)) {
        if (view.interrupted())
            throw Interrupted();
        throw std::runtime_error(error);
    }
    // Each link on a page of its own: no dialog, script or navigation of the last one's
    // reaches it.
    m_session.resetPage();
    m_refusal = 0;
    const int refusals = m_session.refusalCount();
    struct NoteRefusal
    {
        SessionLinkSteps& steps;
        int mark;
        ~NoteRefusal() { steps.m_refusal = steps.m_session.refusalSince(mark); }
    } noteRefusal{*this, refusals};
    SessionSiteHost site(m_session, view, m_fixedWait, m_quality);
    resolve::ItemValues item;
    try {
        auto list = resolve::listLinkOf(link);
        std::string listAddress = LoadAddress(link);
        if (!list) {
            item = resolve::runSiteMethod(*resolve::siteOfKey(SiteKeyOf(link)), site,
                                          LoadAddress(address));
            // A share link that led to a list page: that page is listed.
            list = resolve::listLinkOf(item.listAddress);
            listAddress = item.listAddress;
        }
        if (list) {
            // A list page: the site's own list answers name its items.
            item = resolve::runSiteListing(site, *list, listAddress, m_listing);
            // A list without items saves nothing: it is no item of its own.
            if (item.items.empty())
                throw std::runtime_error("作品列表为空");
            // Done with: the page runs on no longer while its items are saved.
            m_session.resetPage();
        }
    } catch (const std::exception&) {
        site.throwOnBrowserFault(); // the browser's failure is the cause
        throw;
    }
    site.throwOnBrowserFault();
    if (!item.items.empty()) {
        download::ItemResult listed;
        listed.currentTitle = item.title;
        listed.items = item.items;
        listed.listName = item.listName;
        listed.listRefusal = item.listRefusal;
        return listed;
    }
    if (prepare)
        prepare(options);
    return download::downloadItem(output, options, download::downloadValuesOf(link, item));
}

resolve::ListingOptions listingOf(const RunOptions& options)
{
    resolve::ListingOptions listing;
    listing.limit = options.listLimit;
    listing.since = options.listSince;
    return listing;
}

BatchRun::BatchRun(BrowserSession& session, BatchHost& host, RunOptions options)
    : m_session(&session),
      m_ownSteps(std::make_unique<SessionLinkSteps>(session, options.browser, options.fixedWait,
                                                    options.videoQuality, listingOf(options))),
      m_steps(*m_ownSteps), m_host(host), m_options(std::move(options)),
      m_pacing({m_options.interval, m_options.jitter})
{
    m_options.download.logPartsLeftOut = m_options.logPartsLeftOut;
    m_options.download.nameClaims = &m_nameClaims;
}

BatchRun::BatchRun(LinkSteps& steps, BatchHost& host, RunOptions options)
    : m_steps(steps), m_host(host), m_options(std::move(options)),
      m_pacing({m_options.interval, m_options.jitter})
{
    m_options.download.logPartsLeftOut = m_options.logPartsLeftOut;
    m_options.download.nameClaims = &m_nameClaims;
}

BatchSummary BatchRun::run(const std::vector<std::string>& links)
{
    m_summary = {};
    m_unrecorded.clear();
    m_historyUnavailableTold = false;
    if (m_session && m_options.parallel > 1)
        runParallel(links);
    else
        runInTurn(links);
    // A program that is ending does not wait for the store.
    if (m_summary.end != BatchEnd::Interrupted)
        writeUnrecorded();
    tellUnrecorded();
    m_host.batchEnded(m_summary.tally, m_summary.end);
    return m_summary;
}

void BatchRun::afterLink(int r, const LinkResult& result, int refusal)
{
    const std::string& site = result.site;
    if (const int seconds = m_pacing.finished(site, PaceClock::now(), refusal); seconds > 0)
        m_host.appendLog(refusalLine(site, refusal, seconds));
    record(r, result);
    releaseFreedMemory();
    // Right after the store refused this link's row, it would only be waited for again.
    if (!m_historyRefused && result.outcome != LinkOutcome::Interrupted)
        writeUnrecorded();
}

void BatchRun::runInTurn(const std::vector<std::string>& links)
{
    bool linkRun = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        const std::string& link = links[i];
        if (!resolve::siteOfKey(SiteKeyOf(link))) {
            // Passed over without a pause; it counts in the total all the same.
            m_host.linkStarted(r, link);
            record(r, {link, {}, LinkOutcome::Unsupported, {}, {}, {}, {"不支持的网站地址"}});
            continue;
        }
        std::string historyError;
        if (savedBefore(link, historyError)) {
            m_host.linkStarted(r, link);
            m_host.appendLog("已下载，跳过");
            record(r, {link, SiteKeyOf(link), LinkOutcome::Skipped, {}, {}, {}, {}});
            continue;
        }
        const std::string site = SiteKeyOf(link);
        if (!pauseBetween(site, linkRun))
            break;
        linkRun = true;
        m_host.linkStarted(r, link);
        // Without the history the link cannot be known as saved: it is run, and the reason
        // why it was not passed over is told.
        if (!historyError.empty())
            historyUnavailable(historyError);
        m_historyRefused = false;
        m_pacing.started(site);
        const LinkResult result = runLink(link);
        afterLink(r, result, m_steps.lastRefusal());
        if (result.outcome == LinkOutcome::Interrupted) {
            // A transfer the stop button cut short ends the batch as the stop does.
            m_summary.end = m_host.interrupted() ? BatchEnd::Interrupted : BatchEnd::Stopped;
            break;
        }
        if (m_host.stopRequested()) {
            m_summary.end = BatchEnd::Stopped;
            break;
        }
    }
}

bool BatchRun::pauseBetween(const std::string& site, bool afterLink)
{
    const int seconds = pauseBefore(site, afterLink);
    if (seconds <= 0)
        return true;
    m_host.pause(seconds);
    if (m_host.interrupted()) {
        m_summary.end = BatchEnd::Interrupted;
        return false;
    }
    if (m_host.stopRequested()) {
        m_summary.end = BatchEnd::Stopped;
        return false;
    }
    return true;
}

int BatchRun::pauseBefore(const std::string& site, bool afterLink)
{
    const int interval = afterLink ? m_pacing.nextInterval() : 0;
    const auto rest = m_pacing.pausedFor(site, PaceClock::now());
    const int restSeconds = static_cast<int>((rest.count() + 999) / 1000);
    return std::max(interval, restSeconds);
}

void BatchRun::historyUnavailable(const std::string& reason)
{
    if (!m_historyUnavailableTold)
        m_host.appendLog(reason);
    m_historyUnavailableTold = true;
}

// Oldest first, each with the time of its link; stops at the first row the store refuses.
void BatchRun::writeUnrecorded()
{
    while (!m_unrecorded.empty()) {
        try {
            RecordHistory(m_options.download.historyDbFile, m_unrecorded.front());
        } catch (const history::HistoryError& e) {
            historyUnavailable(e.what());
            return;
        }
        m_unrecorded.erase(m_unrecorded.begin());
    }
}

void BatchRun::tellUnrecorded()
{
    for (const history::HistoryRecord& row : m_unrecorded)
        m_host.appendLog("历史记录未能写入：" + row.url);
    m_unrecorded.clear();
}

bool BatchRun::savedBefore(const std::string& link, std::string& error) const
{
    if (!m_options.skipDone)
        return false;
    try {
        return download::savedBefore(m_options.download.historyDbFile, link);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

namespace {

void addFailure(LinkResult& result, const std::string& failure)
{
    if (result.failures.empty() || result.failures.back() != failure)
        result.failures.push_back(failure);
}

// Runs the steps of a link into its result; what they raise ends the link.
LinkResult guarded(const std::string& link, BatchHost& host,
                   const std::function<void(LinkResult&)>& steps)
{
    LinkResult result{link, SiteKeyOf(link), LinkOutcome::Failed, {}, {}, {}, {}};
    try {
        steps(result);
    } catch (const Interrupted&) {
        result.outcome = LinkOutcome::Interrupted;
    } catch (const std::exception& e) {
        host.appendLog(e.what());
        addFailure(result, e.what());
    }
    if (result.outcome == LinkOutcome::Interrupted)
        result.failures.clear(); // nothing of it was kept, and nothing of it failed
    else if (result.outcome == LinkOutcome::Done)
        result.failures.clear(); // parts left out by the options are no failure
    else if (result.failures.empty())
        result.failures.push_back("未全部保存");
    return result;
}

} // namespace

LinkResult BatchRun::runLink(const std::string& link, bool expand, const resolve::LinkItem* item,
                             const std::string& listName)
{
    return guarded(link, m_host,
                   [&](LinkResult& result) { saveItem(link, result, expand, item, listName); });
}

bool BatchRun::browserReady(int r, const std::string& link)
{
    std::string error;
    if (m_session->ensureRunning(m_options.browser, error))
        return true;
    const LinkResult result = guarded(link, m_host, [&](LinkResult&) {
        if (m_host.interrupted())
            throw Interrupted();
        throw std::runtime_error(error);
    });
    afterLink(r, result, 0);
    return false;
}

LinkResult BatchRun::resultOf(const std::string& link, LinkRun& run)
{
    m_options.download.layout.saveroompath = run.saveroompath;
    return guarded(link, m_host, [&](LinkResult& result) {
        if (run.interrupted)
            throw Interrupted();
        if (!run.error.empty()) {
            // The worker told it already.
            result.failures = std::move(run.failures);
            addFailure(result, run.error);
            return;
        }
        LinkRelay relay(m_host, m_options);
        relay.failures = std::move(run.failures);
        const KeepFailures keep{relay, result};
        takeSaved(run.saved, result, relay, true);
    });
}

void BatchRun::saveItem(const std::string& link, LinkResult& result, bool expand,
                        const resolve::LinkItem* item, const std::string& listName)
{
    LinkRelay relay(m_host, m_options);
    const KeepFailures keep{relay, result};

    download::DownloadOptions options = m_options.download;
    options.layout.listFolder = listName;
    const auto prepare = [this](download::DownloadOptions& o) { m_host.adjustItemOptions(o); };
    const download::ItemResult saved =
        item && item->record ? m_steps.saveRecord(link, *item->record, relay, options, prepare)
        : item && !item->address.empty()
            ? m_steps.runLinkAt(link, item->address, relay, relay, options, prepare)
            : m_steps.runLink(link, relay, relay, options, prepare);
    // A save folder replaced by the default one holds for the rest of the run.
    m_options.download.layout.saveroompath = options.layout.saveroompath;
    takeSaved(saved, result, relay, expand);
}

void BatchRun::takeSaved(const download::ItemResult& saved, LinkResult& result, SiteView& lines,
                         bool expand)
{
    if (saved.stopped) {
        result.outcome = LinkOutcome::Interrupted;
        return;
    }
    if (!saved.items.empty()) {
        result.title = saved.currentTitle;
        // An item of a list is one item: a list it names in turn is not followed.
        if (expand) {
            saveItems(saved.items, result, saved.listName);
            // A list the site cut short is not whole, even with every listed item saved.
            if (!saved.listRefusal.empty()) {
                if (result.outcome == LinkOutcome::Done)
                    result.outcome = LinkOutcome::Failed;
                result.failures.push_back(saved.listRefusal);
            }
        } else
            lines.appendLog("链接未能下载（条目又是列表）");
        return;
    }
    result.stepsRan = true;
    m_summary.lastFolder = saved.itemFolder;
    m_summary.tally.filesSaved += saved.filesSaved();
    result.title = saved.currentTitle;
    result.folder = saved.itemFolder;
    addFile(result, "video", saved.videoFile);
    addFile(result, "audio", saved.audioFile);
    addFile(result, "cover", saved.coverFile);
    for (const std::string& picture : saved.pictureFiles)
        addFile(result, "picture", picture);
    if (saved.complete)
        result.outcome = LinkOutcome::Done;
    if (saved.unrecorded) {
        historyUnavailable(saved.historyError);
        m_unrecorded.push_back(*saved.unrecorded);
        m_historyRefused = true;
    }
}

void BatchRun::saveItems(const std::vector<resolve::LinkItem>& items, LinkResult& result,
                         const std::string& listName)
{
    const std::string count = std::to_string(items.size());
    const bool list = !listName.empty();
    m_host.appendLog("共" + count + (list ? "个作品，逐个下载" : "个分P，逐个下载"));
    if (list)
        m_host.listListed(result.link, static_cast<int>(items.size()));
    const auto told = [&](LinkResult item) {
        if (!list)
            return;
        item.list = result.link;
        m_host.itemFinished(result.link, item);
    };
    result.stepsRan = true;
    bool all = true;
    bool itemRun = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const resolve::LinkItem& item = items[i];
        // A stop leaves the rest for the next run.
        if (m_host.interrupted()) {
            result.outcome = LinkOutcome::Interrupted;
            return;
        }
        if (m_host.stopRequested()) {
            all = false;
            break;
        }
        m_host.appendLog("第" + std::to_string(i + 1) + "/" + count + "个：" + item.title);
        std::string historyError;
        if (savedBefore(item.link, historyError)) {
            m_host.appendLog("已下载，跳过");
            told({item.link, SiteKeyOf(item.link), LinkOutcome::Skipped, item.title, {}, {}, {}});
            continue;
        }
        // Between two items as between two links; an item saved from its record opens no
        // page, so nothing is asked of the site between two of them.
        if (!item.record && !pauseBetween(SiteKeyOf(item.link), itemRun)) {
            if (m_host.interrupted())
                result.outcome = LinkOutcome::Interrupted;
            all = false;
            break;
        }
        itemRun = true;
        if (!historyError.empty())
            historyUnavailable(historyError);
        const LinkResult part = runLink(item.link, false, &item, listName);
        told(part);
        result.files.insert(result.files.end(), part.files.begin(), part.files.end());
        result.failures.insert(result.failures.end(), part.failures.begin(), part.failures.end());
        if (!part.folder.empty())
            result.folder = part.folder;
        if (part.outcome == LinkOutcome::Interrupted) {
            result.outcome = LinkOutcome::Interrupted;
            return;
        }
        all = all && part.outcome == LinkOutcome::Done;
    }
    if (all && result.outcome != LinkOutcome::Interrupted)
        result.outcome = LinkOutcome::Done;
}

void BatchRun::record(int r, const LinkResult& result)
{
    download::BatchTally& tally = m_summary.tally;
    switch (result.outcome) {
    case LinkOutcome::Done:
        ++tally.done;
        break;
    case LinkOutcome::Skipped:
        ++tally.skipped;
        break;
    case LinkOutcome::Unsupported:
        ++tally.unsupported;
        break;
    case LinkOutcome::Failed:
        ++tally.failed;
        tally.failedLinks.push_back(result.link);
        break;
    case LinkOutcome::Interrupted:
        break;
    }
    m_host.linkFinished(r, result);
}

} // namespace session
