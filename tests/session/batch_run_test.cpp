// The one batch run against a scripted host and scripted link steps: what every front end
// sees of skipped, unsupported, failed and stopped links, the pause, the close request and a
// browser fault, without a browser.

#include "history/history_store.h"
#include "session/batch_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using session::BatchEnd;
using session::LinkOutcome;

// What a scripted link does when its steps run, or what happens during the pause before it.
enum class Act
{
    Save,       // both steps run, every part saved
    Refused,    // saved, and the history store refused the link's row
    Partial,    // both steps run, the cover is not saved
    Fail,       // the site step raises an error
    Fault,      // the browser fails while the link runs
    StopIn,     // the stop button is pressed while the link runs; the link itself is saved
    StopFetch,  // the stop button cuts a transfer of the link short: the output step gives up
    CloseIn,    // the program is asked to end while the link runs
    StopPause,  // the stop button is pressed in the pause before this link
    ClosePause, // the program is asked to end in the pause before this link
    SiteRefuses // the site answers the page with 429: nothing is found
};

class ScriptedHost : public session::BatchHost
{
public:
    std::map<int, Act> pauseActs; // by the pause's number, from 1
    std::vector<std::string> events;
    std::vector<session::LinkResult> results;
    download::BatchTally tally;
    BatchEnd end = BatchEnd::Finished;
    bool ended = false;
    bool stop = false;
    bool close = false;
    int pauses = 0;
    std::function<void(int)> onFinished; // runs when link r is finished

    void appendLog(const std::string& line) override { events.push_back("log " + line); }
    void showStatus(const std::string&) override {}
    bool testMode() override { return false; }
    std::string logDir() override { return {}; }
    bool interrupted() override { return close; }
    bool stopRequested() override { return stop; }
    void linkStarted(int r, const std::string&) override
    {
        events.push_back("start " + std::to_string(r));
    }
    void pause(int seconds) override
    {
        events.push_back("pause " + std::to_string(seconds));
        const auto act = pauseActs.find(++pauses);
        if (act != pauseActs.end()) {
            stop = act->second == Act::StopPause;
            close = act->second == Act::ClosePause;
        }
    }
    void linkFinished(int r, const session::LinkResult& result) override
    {
        events.push_back("finished " + std::to_string(r));
        results.push_back(result);
        if (onFinished)
            onFinished(r);
    }
    void batchEnded(const download::BatchTally& t, BatchEnd e) override
    {
        events.push_back("ended");
        tally = t;
        end = e;
        ended = true;
    }
};

class ScriptedSteps : public session::LinkSteps
{
public:
    ScriptedSteps(ScriptedHost& host, std::map<std::string, Act> acts)
        : m_host(host), m_acts(std::move(acts))
    {
    }

    // Links that stand for several items, and the folder names of those that are lists.
    std::map<std::string, std::vector<resolve::LinkItem>> lists;
    std::map<std::string, std::string> listNames;

    download::ItemResult runLink(const std::string& link, session::SiteView& view,
                                 DownloadHost& output, download::DownloadOptions& options,
                                 const Prepare& prepare) override
    {
        ran.push_back(link);
        if (const auto list = lists.find(link); list != lists.end()) {
            download::ItemResult listed;
            listed.currentTitle = "合集";
            listed.items = list->second;
            if (const auto name = listNames.find(link); name != listNames.end())
                listed.listName = name->second;
            return listed;
        }
        const Act act = m_acts.at(link);
        m_refusal = act == Act::SiteRefuses ? 429 : 0;
        if (act == Act::SiteRefuses)
            throw std::runtime_error("视频地址为空");
        if (act == Act::Fail)
            throw std::runtime_error("JSON 解析失败");
        if (act == Act::Fault)
            throw std::runtime_error("浏览器已退出");
        if (act == Act::CloseIn) {
            m_host.close = true;
            if (view.interrupted())
                throw session::Interrupted();
        }
        if (act == Act::StopIn || act == Act::StopFetch)
            m_host.stop = true;
        prepare(options);
        download::ItemResult result;
        if (act == Act::StopFetch) {
            output.appendLog("视频下载失败（已停止）");
            result.stopped = true;
            return result;
        }
        result.itemFolder = "/saved/";
        result.currentTitle = link.substr(link.rfind('/') + 1);
        result.videoFile = "/saved/" + result.currentTitle + ".mp4";
        result.complete = act != Act::Partial;
        if (act == Act::Refused) {
            result.unrecorded = history::HistoryRecord{link, result.currentTitle, "/saved/",
                                                       1700000000 + ++m_refused};
            result.historyError = "历史记录不可用：文件已损坏（" + options.historyDbFile + "）";
        }
        output.appendLog("视频下载完成");
        if (act == Act::Partial)
            output.appendLog("封面图下载失败（HTTP 404）");
        return result;
    }
    int lastRefusal() const override { return m_refusal; }
    // An item saved from its record: the output step alone, into the list's folder.
    download::ItemResult saveRecord(const std::string& link, const resolve::ItemValues& record,
                                    DownloadHost& output, download::DownloadOptions& options,
                                    const Prepare& prepare) override
    {
        prepare(options);
        saved.push_back(link + " " + record.title + " in " + options.layout.listFolder);
        download::ItemResult result;
        result.itemFolder = "/saved/" + options.layout.listFolder + "/";
        result.currentTitle = record.title;
        result.videoFile = result.itemFolder + record.title + ".mp4";
        result.complete = record.title != "partial";
        output.appendLog("视频下载完成");
        return result;
    }

    std::vector<std::string> ran;   // every link whose steps ran, in order
    std::vector<std::string> saved; // every item saved from its record, in order

private:
    ScriptedHost& m_host;
    std::map<std::string, Act> m_acts;
    int m_refused = 0;
    int m_refusal = 0;
};

const std::string kA = "https://www.douyin.com/video/1";
const std::string kB = "https://www.kuaishou.com/short-video/2";
const std::string kC = "https://www.xiaohongshu.com/explore/3";
const std::string kSaved = "https://www.bilibili.com/video/BV4";
const std::string kOther = "https://www.example.com/not-a-video";

struct Case
{
    const char* name;
    std::vector<std::string> links;
    std::map<std::string, Act> acts;   // the steps of the links that run
    std::map<int, Act> pauseActs;      // what happens in the pause with that number
    std::vector<LinkOutcome> outcomes; // in the order the links finished
    int done, failed, skipped, unsupported, filesSaved;
    BatchEnd end;
    int pauses;
};

TEST(BatchRun, ScriptedLinksGiveTheSameCountsAndEndsToEveryFrontEnd)
{
    testsupport::TempDir dir("vh-batch-run");
    const std::string db = dir.dir() + "history.db";
    EnsureHistoryTable(db);
    // A link saved before: its row and its video are there.
    RecordHistory(db, kSaved, "saved", dir.dir());
    dir.write("saved.mp4", "video");

    const Case cases[] = {
        {"skipped and unsupported links count apart, with no pause before them",
         {kOther, kSaved, kA, kB},
         {{kA, Act::Save}, {kB, Act::Save}},
         {},
         {LinkOutcome::Unsupported, LinkOutcome::Skipped, LinkOutcome::Done, LinkOutcome::Done},
         2,
         0,
         1,
         1,
         2,
         BatchEnd::Finished,
         1},
        {"a failed step and a browser fault fail their link alone",
         {kA, kB, kC},
         {{kA, Act::Fail}, {kB, Act::Fault}, {kC, Act::Partial}},
         {},
         {LinkOutcome::Failed, LinkOutcome::Failed, LinkOutcome::Failed},
         0,
         3,
         0,
         0,
         1,
         BatchEnd::Finished,
         2},
        {"the stop button in the pause ends the batch before the next link",
         {kA, kB, kC},
         {{kA, Act::Save}, {kB, Act::Save}, {kC, Act::Save}},
         {{1, Act::StopPause}},
         {LinkOutcome::Done},
         1,
         0,
         0,
         0,
         1,
         BatchEnd::Stopped,
         1},
        {"the stop button during a link lets that link finish",
         {kA, kB},
         {{kA, Act::StopIn}, {kB, Act::Save}},
         {},
         {LinkOutcome::Done},
         1,
         0,
         0,
         0,
         1,
         BatchEnd::Stopped,
         0},
        {"a transfer cut short by the stop button ends its link and the batch, uncounted",
         {kA, kB},
         {{kA, Act::StopFetch}, {kB, Act::Save}},
         {},
         {LinkOutcome::Interrupted},
         0,
         0,
         0,
         0,
         0,
         BatchEnd::Stopped,
         0},
        {"a close request during a link ends it and the batch",
         {kA, kB},
         {{kA, Act::CloseIn}, {kB, Act::Save}},
         {},
         {LinkOutcome::Interrupted},
         0,
         0,
         0,
         0,
         0,
         BatchEnd::Interrupted,
         0},
        {"a close request in the pause ends the batch",
         {kA, kB},
         {{kA, Act::Save}, {kB, Act::Save}},
         {{1, Act::ClosePause}},
         {LinkOutcome::Done},
         1,
         0,
         0,
         0,
         1,
         BatchEnd::Interrupted,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost host;
        host.pauseActs = c.pauseActs;
        ScriptedSteps steps(host, c.acts);
        session::RunOptions options;
        options.download.historyDbFile = db;
        options.skipDone = true;
        options.interval = 3;
        const session::BatchSummary summary = session::BatchRun(steps, host, options).run(c.links);

        ASSERT_TRUE(host.ended);
        EXPECT_EQ(host.end, c.end);
        EXPECT_EQ(summary.end, c.end);
        std::vector<LinkOutcome> outcomes;
        for (const auto& r : host.results)
            outcomes.push_back(r.outcome);
        EXPECT_EQ(outcomes, c.outcomes);
        const download::BatchTally& t = host.tally;
        EXPECT_EQ(t.done, c.done);
        EXPECT_EQ(t.failed, c.failed);
        EXPECT_EQ(t.skipped, c.skipped);
        EXPECT_EQ(t.unsupported, c.unsupported);
        EXPECT_EQ(t.filesSaved, c.filesSaved);
        EXPECT_EQ(static_cast<int>(t.failedLinks.size()), c.failed);
        EXPECT_EQ(host.pauses, c.pauses);
        // A link cut short is nothing that failed.
        for (const auto& r : host.results)
            if (r.outcome == LinkOutcome::Interrupted) {
                EXPECT_TRUE(r.failures.empty());
                EXPECT_TRUE(r.files.empty());
            }
        // A link is taken up after the pause before it, never before.
        for (std::size_t e = 1; e < host.events.size(); ++e) {
            if (host.events[e].rfind("pause ", 0) == 0) {
                EXPECT_EQ(host.events[e - 1].rfind("finished ", 0), 0u) << host.events[e - 1];
            }
        }
    }
}

TEST(BatchRun, ALinkOfSeveralItemsRunsEachOfThemAsALinkOfItsOwn)
{
    testsupport::TempDir dir("vh-batch-run");
    const std::string db = dir.dir() + "history.db";
    EnsureHistoryTable(db);
    const std::string list = "https://www.bilibili.com/video/BV1sgList";
    const std::string p1 = list + "?p=1", p2 = list + "?p=2", p3 = list + "?p=3";
    // The second item was saved before.
    RecordHistory(db, p2, "p2", dir.dir());
    dir.write("p2.mp4", "video");
    const struct
    {
        const char* what;
        std::map<std::string, Act> acts;
        LinkOutcome outcome;
        std::vector<std::string> ran;
        int files, pauses;
        BatchEnd end;
    } cases[] = {
        {"every item saved or saved before: the link is done",
         {{p1, Act::Save}, {p3, Act::Save}, {kB, Act::Save}},
         LinkOutcome::Done,
         {list, p1, p3, kB},
         2,
         2,
         BatchEnd::Finished},
        {"an item not wholly saved fails the link",
         {{p1, Act::Save}, {p3, Act::Partial}, {kB, Act::Save}},
         LinkOutcome::Failed,
         {list, p1, p3, kB},
         2,
         2,
         BatchEnd::Finished},
        {"the stop button during an item leaves the rest",
         {{p1, Act::StopIn}, {p3, Act::Save}, {kB, Act::Save}},
         LinkOutcome::Failed,
         {list, p1},
         1,
         0,
         BatchEnd::Stopped},
        {"a close request during an item ends the link and the batch",
         {{p1, Act::Save}, {p3, Act::CloseIn}, {kB, Act::Save}},
         LinkOutcome::Interrupted,
         {list, p1, p3},
         1,
         1,
         BatchEnd::Interrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        ScriptedSteps steps(host, c.acts);
        steps.lists[list] = {{p1, "合集_P1_上"}, {p2, "合集_P2_中"}, {p3, "合集_P3_下"}};
        session::RunOptions options;
        options.download.historyDbFile = db;
        options.skipDone = true;
        options.interval = 3;
        const session::BatchSummary summary =
            session::BatchRun(steps, host, options).run({list, kB});

        EXPECT_EQ(steps.ran, c.ran);
        EXPECT_EQ(summary.end, c.end);
        ASSERT_FALSE(host.results.empty());
        // One result for the link, with the files of its items.
        const session::LinkResult& r = host.results.front();
        EXPECT_EQ(r.link, list);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(static_cast<int>(r.files.size()), c.files);
        EXPECT_EQ(host.pauses, c.pauses);
        const auto& e = host.events;
        EXPECT_NE(std::find(e.begin(), e.end(), "log 共3个分P，逐个下载"), e.end());
        if (c.outcome == LinkOutcome::Done) {
            EXPECT_EQ(r.title, "合集");
            EXPECT_EQ(r.files[1].path, "/saved/BV1sgList?p=3.mp4");
            EXPECT_NE(std::find(e.begin(), e.end(), "log 第2/3个：合集_P2_中"), e.end());
            EXPECT_EQ(std::count(e.begin(), e.end(), "log 已下载，跳过"), 1);
            EXPECT_EQ(host.tally.done, 2);
            EXPECT_EQ(host.tally.filesSaved, 3);
        }
        if (c.outcome == LinkOutcome::Failed && c.end == BatchEnd::Finished) {
            EXPECT_EQ(r.failures, std::vector<std::string>{"封面图下载失败（HTTP 404）"});
        }
    }
}

// The items of a list come with their whole records: each is saved from it into the list's
// folder, without its page and without a pause between them; each is told on its own with
// the list it came from, and one saved before is passed over.
TEST(BatchRun, AListsItemsAreSavedFromTheirRecordsIntoItsFolder)
{
    testsupport::TempDir dir("vh-batch-list");
    const std::string db = dir.dir() + "history.db";
    EnsureHistoryTable(db);
    const std::string list = "https://www.douyin.com/user/MS4wLjABAAAAx";
    const std::string p1 = "https://www.douyin.com/video/11",
                      p2 = "https://www.douyin.com/video/12",
                      p3 = "https://www.douyin.com/video/13";
    RecordHistory(db, p2, "p2", dir.dir());
    dir.write("p2.mp4", "video");
    const auto record = [](const std::string& title) {
        auto values = std::make_shared<resolve::ItemValues>();
        values->title = title;
        return values;
    };
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "an item not wholly saved" : "every item saved");
        struct ItemHost : ScriptedHost
        {
            std::vector<session::LinkResult> items;
            void itemFinished(const std::string& from, const session::LinkResult& item) override
            {
                EXPECT_EQ(item.list, from);
                items.push_back(item);
            }
        } host;
        ScriptedSteps steps(host, {{kB, Act::Save}});
        steps.lists[list] = {{p1, "一", record("一")},
                             {p2, "二", record("二")},
                             {p3, "三", record(partial ? "partial" : "三")}};
        steps.listNames[list] = "创作者";
        session::RunOptions options;
        options.download.historyDbFile = db;
        options.skipDone = true;
        options.interval = 3;
        session::BatchRun(steps, host, options).run({list, kB});

        EXPECT_EQ(steps.ran, (std::vector<std::string>{list, kB}));
        EXPECT_EQ(steps.saved, (std::vector<std::string>{p1 + " 一 in 创作者",
                                                         p3 + " " + (partial ? "partial" : "三") +
                                                             " in 创作者"}));
        EXPECT_EQ(host.pauses, 1); // before kB only
        ASSERT_EQ(host.items.size(), 3u);
        EXPECT_EQ(host.items[0].link, p1);
        EXPECT_EQ(host.items[0].outcome, LinkOutcome::Done);
        EXPECT_EQ(host.items[0].folder, "/saved/创作者/");
        EXPECT_EQ(host.items[1].outcome, LinkOutcome::Skipped);
        EXPECT_EQ(host.items[2].outcome, partial ? LinkOutcome::Failed : LinkOutcome::Done);
        EXPECT_NE(session::resultJson(host.items[0]).find("\"list\":\"" + list + "\""),
                  std::string::npos);
        ASSERT_EQ(host.results.size(), 2u);
        EXPECT_EQ(host.results[0].link, list);
        EXPECT_EQ(host.results[0].outcome, partial ? LinkOutcome::Failed : LinkOutcome::Done);
        EXPECT_EQ(host.results[0].list, "");
        const auto& e = host.events;
        EXPECT_NE(std::find(e.begin(), e.end(), "log 共3个作品，逐个下载"), e.end());
    }
}

// A refusal pauses the links of its site alone, and the pause is told once.
TEST(BatchRun, ARefusalPausesOnlyItsSite)
{
    const std::string kB2 = "https://www.kuaishou.com/short-video/5";
    ScriptedHost host;
    ScriptedSteps steps(host, {{kB, Act::SiteRefuses}, {kA, Act::Save}, {kB2, Act::Save}});
    session::RunOptions options;
    session::BatchRun(steps, host, options).run({kB, kA, kB2});

    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "start 1",
                               "log 视频地址为空",
                               "log 快手拒绝访问（HTTP 429），该站点暂停5秒",
                               "finished 1",
                               "start 2", // another site's link goes on at once
                               "log 视频下载完成",
                               "finished 2",
                               "pause 5", // the refused site's next link waits out the pause
                               "start 3",
                               "log 视频下载完成",
                               "finished 3",
                               "ended",
                           }));
}

TEST(BatchRun, FailuresCarryTheLogsWordsAndSkippedLinksAreTold)
{
    testsupport::TempDir dir("vh-batch-run");
    const std::string db = dir.dir() + "history.db";
    EnsureHistoryTable(db);
    RecordHistory(db, kSaved, "saved", dir.dir());
    dir.write("saved.mp4", "video");

    ScriptedHost host;
    ScriptedSteps steps(host, {{kA, Act::Fail}, {kB, Act::Fault}, {kC, Act::Partial}});
    session::RunOptions options;
    options.download.historyDbFile = db;
    options.skipDone = true;
    session::BatchRun(steps, host, options).run({kA, kB, kC, kSaved, kOther});

    ASSERT_EQ(host.results.size(), 5u);
    const auto& r = host.results;
    EXPECT_EQ(r[0].failures, std::vector<std::string>{"JSON 解析失败"});
    EXPECT_FALSE(r[0].stepsRan);
    EXPECT_EQ(r[1].failures, std::vector<std::string>{"浏览器已退出"});
    EXPECT_EQ(r[2].failures, std::vector<std::string>{"封面图下载失败（HTTP 404）"});
    EXPECT_TRUE(r[2].stepsRan);
    EXPECT_EQ(r[2].title, "3");
    EXPECT_EQ(r[3].site, "bilibili");
    EXPECT_TRUE(r[3].failures.empty());
    EXPECT_EQ(r[4].site, "");
    EXPECT_EQ(r[4].failures, std::vector<std::string>{"不支持的网站地址"});
    EXPECT_EQ(session::statusText(r[4].outcome), "failed");
    EXPECT_EQ(session::statusText(r[3].outcome), "skipped");
    // The errors are told in the log; the skipped link is told once.
    const auto& e = host.events;
    EXPECT_NE(std::find(e.begin(), e.end(), "log JSON 解析失败"), e.end());
    EXPECT_NE(std::find(e.begin(), e.end(), "log 浏览器已退出"), e.end());
    EXPECT_EQ(std::count(e.begin(), e.end(), "log 已下载，跳过"), 1);
}

TEST(BatchRun, ASavedBeforeLinkIsRunWhenTheHistoryCannotBeRead)
{
    testsupport::TempDir dir("vh-batch-run");
    dir.write("history.db", "not a database at all, but long enough to be read as one....");
    ScriptedHost host;
    ScriptedSteps steps(host, {{kA, Act::Save}});
    session::RunOptions options;
    options.download.historyDbFile = dir.dir() + "history.db";
    options.skipDone = true;
    session::BatchRun(steps, host, options).run({kA});
    ASSERT_EQ(host.results.size(), 1u);
    EXPECT_EQ(host.results[0].outcome, LinkOutcome::Done);
    EXPECT_EQ(host.tally.done, 1);
}

// A row the history refused does not make its link fail. It is written, with its link's time,
// once the store answers again: after a later link or at the end of the batch. One line tells
// why the history is unavailable, and every row still unwritten at the end is told.
TEST(BatchRun, RowsTheHistoryRefusedAreWrittenOnceItAnswersAndTheRestAreTold)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> links;
        std::map<std::string, Act> acts;
        int repairedAfter; // the store is mended when this link is finished; 0: never
        std::vector<std::string> written;
        std::vector<std::string> toldUnwritten;
    };
    const Case cases[] = {
        {"mended after the first link: written after the second",
         {kA, kB},
         {{kA, Act::Refused}, {kB, Act::Save}},
         1,
         {kA},
         {}},
        {"mended after the last link: written at the end",
         {kA, kB},
         {{kA, Act::Refused}, {kB, Act::Refused}},
         2,
         {kA, kB},
         {}},
        {"never mended: told at the end, in link order",
         {kA, kB, kC},
         {{kA, Act::Refused}, {kB, Act::Save}, {kC, Act::Refused}},
         0,
         {},
         {kA, kC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("vh-batch-run");
        const std::string db = dir.dir() + "history.db";
        dir.write("history.db", std::string(4096, 'x'));
        ScriptedHost host;
        host.onFinished = [&](int r) {
            if (r == c.repairedAfter)
                std::filesystem::remove(dir.file("history.db"));
        };
        ScriptedSteps steps(host, c.acts);
        session::RunOptions options;
        options.download.historyDbFile = db;
        options.skipDone = true; // the skip check fails on the damaged store too
        session::BatchRun(steps, host, options).run(c.links);

        EXPECT_EQ(host.tally.done, static_cast<int>(c.links.size()));
        EXPECT_EQ(host.tally.filesSaved, static_cast<int>(c.links.size()));
        for (const auto& r : host.results) {
            EXPECT_EQ(r.outcome, LinkOutcome::Done) << r.link;
            EXPECT_EQ(r.files.size(), 1u) << r.link;
            EXPECT_TRUE(r.failures.empty()) << r.link;
        }
        const std::string unavailable = "log 历史记录不可用：文件已损坏（" + db + "）";
        EXPECT_EQ(std::count(host.events.begin(), host.events.end(), unavailable), 1);
        std::vector<std::string> written;
        for (const std::string& link : c.links) {
            if (c.repairedAfter == 0) {
                EXPECT_THROW(FindHistoryRow(db, link), history::HistoryError);
                continue;
            }
            if (const auto row = FindHistoryRow(db, link)) {
                written.push_back(link);
                EXPECT_EQ(row->path, "/saved/");
            }
        }
        EXPECT_EQ(written, c.written);
        std::vector<std::string> told;
        const std::string prefix = "log 历史记录未能写入：";
        for (const std::string& e : host.events)
            if (e.rfind(prefix, 0) == 0)
                told.push_back(e.substr(prefix.size()));
        EXPECT_EQ(told, c.toldUnwritten);
        if (!told.empty()) {
            // Told after the last link, before the batch's end.
            EXPECT_EQ(host.events.back(), "ended");
            EXPECT_EQ(host.events[host.events.size() - 2], prefix + told.back());
        }
    }
}

// A row keeps the time of its link, whenever it is written.
TEST(BatchRun, ARowWrittenLaterKeepsItsLinksTime)
{
    testsupport::TempDir dir("vh-batch-run");
    const std::string db = dir.dir() + "history.db";
    dir.write("history.db", std::string(4096, 'x'));
    ScriptedHost host;
    host.onFinished = [&](int) { std::filesystem::remove(dir.file("history.db")); };
    ScriptedSteps steps(host, {{kA, Act::Refused}});
    session::RunOptions options;
    options.download.historyDbFile = db;
    session::BatchRun(steps, host, options).run({kA});
    ASSERT_EQ(ListHistoryPage(db, "", 0, 10).size(), 1u);
    RecordHistory(db, kB, "later", "/", [] { return std::int64_t{1700000005}; });
    // Newest first: the later link's row, then the one written late with its own time.
    const auto rows = ListHistoryPage(db, "", 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].url, kB);
    EXPECT_EQ(rows[1].url, kA);
}

} // namespace
