#pragma once

// The run over a batch of links, the same for every front end: pass over links of no
// supported site and links saved before, pause between links, run each link's site step and
// output step on the browser session, tally what became of each, and end on the stop button
// or the program's close. What a front end shows of it goes through a BatchHost.
//
// The history never decides a link's outcome: a link whose files were saved is done even
// when the store does not take its row. Such a row is kept and written once the store
// answers again (tried after each later link and at the end of the batch); one line tells
// that the history is unavailable and why, and each row still unwritten at the end is told
// as "历史记录未能写入：" + its link.

#include "download/batch_driver.h"
#include "download/file_fetcher.h"
#include "download/item_download.h"
#include "resolve/listing.h"
#include "session/browser_session.h"
#include "session/link_result.h"
#include "session/run_options.h"
#include "session/session_site_host.h"
#include "session/site_pacing.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace session {

struct LinkRun;

enum class BatchEnd
{
    Finished,    // every link was handled
    Stopped,     // the stop button ended it
    Interrupted, // the program is ending
};

class BatchHost : public SiteView
{
public:
    // A line of the link at position r. Links that run at once tell their lines as they come;
    // by default each is a line of the log.
    virtual void linkLog(int r, const std::string& line);
    // The link at position r (from 1) of the batch is taken up: run (after the pause before
    // it), skipped or passed over.
    virtual void linkStarted(int r, const std::string& link);
    // The list at `listLink` has been listed: its `count` items are run next.
    virtual void listListed(const std::string& listLink, int count);
    // An item of the list at `listLink` has been saved, skipped or failed (before the list's
    // own linkFinished).
    virtual void itemFinished(const std::string& listLink, const LinkResult& item);
    // The output step of the link is about to run with these options (the window reads its
    // boxes here).
    virtual void adjustItemOptions(download::DownloadOptions& options);
    // The events of the output step's transfers, all of an item's files together (they are
    // fetched at once). By default without progress, ended at once when the program is to end.
    virtual download::FetchEvents transferEvents();
    // An item without a video address, with the failure page asked for.
    virtual void showPage(const std::string& url);
    // The pause before the next link; returns when it is over, stopped or interrupted. By
    // default a wait that ends on either.
    virtual void pause(int seconds);
    // The stop button: the batch ends after the current link, or at once in the pause.
    virtual bool stopRequested();
    // What became of the link at position r.
    virtual void linkFinished(int r, const LinkResult& result) = 0;
    // The batch is over.
    virtual void batchEnded(const download::BatchTally& tally, BatchEnd end) = 0;
};

// The two steps of one link: the site step that finds the item's values and the output step
// that saves them. The run drives them; by default they run on a browser session.
class LinkSteps
{
public:
    virtual ~LinkSteps() = default;
    // Runs both steps of the link; throws what they raise (Interrupted included). The lines
    // go to `view` and the files through `output`; `prepare` adjusts the options right before
    // the output step. A link that stands for several items (the site step names them) gives
    // them in the result's `items` without running the output step.
    using Prepare = std::function<void(download::DownloadOptions&)>;
    virtual download::ItemResult runLink(const std::string& link, SiteView& view,
                                         DownloadHost& output, download::DownloadOptions& options,
                                         const Prepare& prepare) = 0;
    // The status the site refused the last link's page or data answer with (403, 429, 461);
    // 0 when it did not.
    virtual int lastRefusal() const { return 0; }
    // The steps of runLink for an item of a list whose page is opened at an address of its
    // own (resolve::LinkItem::address); the link is what the output step records. By default
    // runLink's.
    virtual download::ItemResult runLinkAt(const std::string& link, const std::string& address,
                                           SiteView& view, DownloadHost& output,
                                           download::DownloadOptions& options,
                                           const Prepare& prepare);
    // The output step alone, for an item whose whole record a list answer carried: no page
    // is opened for it.
    virtual download::ItemResult saveRecord(const std::string& link,
                                            const resolve::ItemValues& record, DownloadHost& output,
                                            download::DownloadOptions& options,
                                            const Prepare& prepare);
};

// The steps on the browser session's page: the browser started when it is not running, the
// site's method, then the output step.
class SessionLinkSteps : public LinkSteps
{
public:
    SessionLinkSteps(BrowserSession& session, BrowserStart start, bool fixedWait,
                     resolve::VideoQuality quality = resolve::VideoQuality::Best,
                     resolve::ListingOptions listing = {});
    download::ItemResult runLink(const std::string& link, SiteView& view, DownloadHost& output,
                                 download::DownloadOptions& options,
                                 const Prepare& prepare) override;
    download::ItemResult runLinkAt(const std::string& link, const std::string& address,
                                   SiteView& view, DownloadHost& output,
                                   download::DownloadOptions& options,
                                   const Prepare& prepare) override;
    int lastRefusal() const override { return m_refusal; }

private:
    BrowserSession& m_session;
    BrowserStart m_start;
    bool m_fixedWait;
    resolve::VideoQuality m_quality;
    resolve::ListingOptions m_listing;
    int m_refusal = 0;
};

// The list links' limits of the run.
resolve::ListingOptions listingOf(const RunOptions& options);

struct BatchSummary
{
    download::BatchTally tally;
    BatchEnd end = BatchEnd::Finished;
    std::string lastFolder; // the folder of the last item that reached the output step
};

class BatchRun
{
public:
    BatchRun(BrowserSession& session, BatchHost& host, RunOptions options);
    BatchRun(LinkSteps& steps, BatchHost& host, RunOptions options);

    BatchSummary run(const std::vector<std::string>& links);

    // The options as the run holds them now: a save folder that could not be used has been
    // replaced by the default one for the rest of the run.
    const RunOptions& options() const { return m_options; }

private:
    // "跳过已下载的链接": whether the link was saved before; `error` tells why the history
    // could not say.
    bool savedBefore(const std::string& link, std::string& error) const;
    // One link after another on the session's page.
    void runInTurn(const std::vector<std::string>& links);
    // Links at once on pages of their own (options().parallel above 1).
    void runParallel(const std::vector<std::string>& links);
    // Starts the browser whose pages the links at once run on when it is not running; a link
    // that cannot have it fails as it would one after another (false then, the link told).
    bool browserReady(int r, const std::string& link);
    // What the batch's thread makes of a link that ran on a page of its own.
    LinkResult resultOf(const std::string& link, LinkRun& run);
    // `item`, when given, is an item of a list: saved from its record when it has one, into
    // the list's folder.
    LinkResult runLink(const std::string& link, bool expand = true,
                       const resolve::LinkItem* item = nullptr, const std::string& listName = {});
    void saveItem(const std::string& link, LinkResult& result, bool expand,
                  const resolve::LinkItem* item, const std::string& listName);
    // The output step's result into the link's result (a link of several items runs them).
    void takeSaved(const download::ItemResult& saved, LinkResult& result, SiteView& lines,
                   bool expand);
    // What follows a link that ran: the site's pacing and the history rows still waiting.
    void afterLink(int r, const LinkResult& result, int refusal);
    // Runs every item a link stands for as a link of its own, into the link's result: done
    // when each was saved (now or before). The items of a list (`listName` not empty) go
    // into its folder, each told to the host as it ends.
    void saveItems(const std::vector<resolve::LinkItem>& items, LinkResult& result,
                   const std::string& listName = {});
    // The seconds to pause before a link of the site: the interval after a link that ran, or
    // the rest of the site's pause after a refusal, whichever is longer.
    int pauseBefore(const std::string& site, bool afterLink);
    // Pauses before a link (or an item of one) of the site; false when the batch is to end.
    bool pauseBetween(const std::string& site, bool afterLink);
    void record(int r, const LinkResult& result);
    void historyUnavailable(const std::string& reason);
    void writeUnrecorded();
    void tellUnrecorded();

    BrowserSession* m_session = nullptr; // none when the steps were handed in
    std::unique_ptr<SessionLinkSteps> m_ownSteps;
    LinkSteps& m_steps;
    BatchHost& m_host;
    RunOptions m_options;
    SitePacing m_pacing;
    download::NameClaims m_nameClaims; // of the items that links running at once save
    BatchSummary m_summary;
    std::vector<history::HistoryRecord> m_unrecorded; // oldest first
    bool m_historyRefused = false;                    // by the link that just ran
    bool m_historyUnavailableTold = false;
};

} // namespace session
