/*
 * Runs downloads of single items against temporary folders and checks the files, log lines and
 * history rows they leave. A fake host takes the place of network, window and clock: words inside
 * an address choose how a fetch ends, and a successful fetch writes a real file, so name clashes,
 * folder numbers and clean-up are tried on disk. An item goes through video, audio and cover in
 * that order, and the tests index the recorded fetches by it. Runs within one test share folder,
 * options and host, so earlier files and switches affect later runs. Two tests call the folder
 * builder alone.
 */
#include "download/item_download.h"
#include "download/output_layout.h"
#include "history/history_store.h"
#include "platform/utf8_path.h"
#include "resolve/site_classification.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace download;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// 2024-05-01 12:34:56.789 on the local clock.
base::LocalDateTime fixedNow()
{
    // A clock that stands still makes the date folder 2024-05-01 and the fallback name
    // 20240501_123456 predictable, and lets two untitled items clash on the same name.
    return base::LocalDateTime{sys_days{year{2024} / May / 1}.time_since_epoch() + hours{12} +
                               minutes{34} + seconds{56} + milliseconds{789}};
}

// A window stand-in: records the log and the fetches, and "fetches" by writing the address
// into the file.
class RecordingHost : public DownloadHost
{
public:
    void appendLog(const std::string& line) override { log.push_back(line); }
    // The outcome words are looked for anywhere in the address, in the order stop, raise, fail,
    // tiny. An address with none of them is saved, so a new test address must not contain one by
    // accident.
    download::FetchResult fetch(const std::string& url, const std::string& referer,
                                const std::string& path, std::int64_t minimumBytes,
                                download::MediaPart) override
    {
        // Recorded before the outcome is chosen, so failed, stopped and raising fetches count too,
        // and the three lists share one index.
        fetches.push_back(path);
        referers.push_back(referer);
        minimums.push_back(minimumBytes);
        download::FetchResult r;
        // The stop button during the transfer; the program's end, which the host raises.
        if (url.find("stop") != std::string::npos) {
            // The reason text of Cancelled is what sets a stop apart from a plain failure here:
            // downloadItem then drops the whole item instead of going on with the next part.
            r.reason = fetchReasonText(FetchFailure::Cancelled);
            return r;
        }
        if (url.find("raise") != std::string::npos)
            throw std::runtime_error("ending");
        if (url.find("fail") != std::string::npos) {
            r.error = "HTTP status 404";
            r.reason = "HTTP 404";
            return r;
        }
        // Without a minimum the address is saved like an ordinary one, so it fails just where the
        // caller asked for a least size.
        if (url.find("tiny") != std::string::npos && minimumBytes > 0) {
            r.tooSmall = true;
            return r;
        }
        // The stream creates no folders, so `ok` also shows that the item's folder existed before
        // the fetch. The temporary stream is closed at the end of this statement, before the file
        // is looked for.
        std::ofstream(fs::path(platform::pathFromUtf8(path))) << url;
        r.ok = fs::exists(platform::pathFromUtf8(path));
        return r;
    }
    void showPage(const std::string& url) override { shown.push_back(url); }
    base::LocalDateTime now() override { return fixedNow(); }

    // These lists grow over all runs of a test, so a test that checks a later run by them clears
    // them first.
    std::vector<std::string> log, fetches, referers, shown;
    std::vector<std::int64_t> minimums;
};

// GoogleTest builds a new fixture for each test: folders, options and host start fresh there, but
// carry over between the runs inside one test.
class ItemDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The layout switches keep their defaults, which put the files straight into the base
        // folder; a test turns on what it needs.
        options.layout.saveroompath = base;
        options.layout.datetype = "yyyy-mm-dd";
        options.layout.autobh = "~";
        options.layout.isvideoidstr = "_";
        options.appDir = app.dir();
        options.historyDbFile = app.dir() + "history.db";
        fs::create_directories(platform::pathFromUtf8(base));
    }

    // Hands over the fixture's own options, not a copy: downloadItem fills in saveroompath when no
    // folder was chosen, and a test reads it back.
    ItemResult run(const DownloadItemValues& item) { return downloadItem(host, options, item); }
    std::string rel(const std::string& path) const
    {
        // A path that is not below the base gets a prefix that no expected value has, so a file
        // that escaped cannot pass as a relative name. A path shorter than the base is fine, since
        // substr stops at its end.
        return path.substr(0, base.size()) == base ? path.substr(base.size()) : "outside:" + path;
    }

    testsupport::TempDir app{"vh-item-app"};
    testsupport::TempDir out{"vh-item-out"};
    // Must be declared after `out`, because members are initialized in the order of declaration.
    // The folder name is not ASCII, so each run also exercises the UTF-8 path conversion.
    std::string base = out.dir() + "视频库" + base::PathDelim;
    DownloadOptions options;
    RecordingHost host;
    // The values are, in order, url, title, videoid, videourl, musicurl and coverurl. None of the
    // addresses holds an outcome word, so all three parts succeed unless a test replaces one.
    DownloadItemValues douyin{"https://www.douyin.com/video/7301",
                              "好看的风景",
                              "7301",
                              "http://media/v",
                              "http://media/a",
                              "http://media/c"};
};

// Expected paths are written with backslashes and turned into the platform's separator here;
// titles with a backslash of their own would be changed too.
std::string sep(std::string p)
{
    for (char& c : p)
        if (c == '\\')
            c = base::PathDelim;
    return p;
}

TEST_F(ItemDownloadTest, ExamplesTable)
{
    struct Case
    {
        const char* options;
        std::string video;
    };
    // A numbered folder is named date prefix, number, autobh, title: "2024-05-01" + "001" + "~" +
    // the title. The row with "kind" must stay last, because the checks after the loop read the
    // audio and cover paths of the last run.
    const Case cases[] = {
        {"", "好看的风景.mp4"},
        {"site", sep("抖音\\好看的风景.mp4")},
        {"site date", sep("抖音\\2024-05-01\\好看的风景.mp4")},
        {"item id", sep("好看的风景_7301\\好看的风景.mp4")},
        {"number", sep("001~好看的风景\\好看的风景.mp4")},
        {"number prefix", sep("2024-05-01001~好看的风景\\好看的风景.mp4")},
        {"number kind", sep("001~好看的风景\\视频\\好看的风景.mp4")},
    };
    for (const auto& c : cases) {
        // Without an empty base the next row would find the files and numbers of the previous one
        // and get " (2)" names or folder 002.
        fs::remove_all(platform::pathFromUtf8(base));
        fs::create_directories(platform::pathFromUtf8(base));
        const std::string o = c.options;
        LayoutOptions& l = options.layout;
        // Each switch is set both ways, so nothing carries over from the previous row. The search
        // is for substrings: a new option word that contains "id" would turn on isvideoid as well.
        l.issitesave = o.find("site") != std::string::npos;
        l.isdatesave = o.find("date") != std::string::npos;
        l.isddfolder = o.find("item") != std::string::npos;
        l.isvideoid = o.find("id") != std::string::npos;
        l.isautobh = o.find("number") != std::string::npos;
        l.isautobhpre = o.find("prefix") != std::string::npos;
        l.isautofolder = o.find("kind") != std::string::npos;
        // Makes index 0, 1 and 2 the video, audio and cover of this row.
        host.fetches.clear();
        const ItemResult r = run(douyin);
        ASSERT_EQ(host.fetches.size(), 3u) << o;
        EXPECT_EQ(rel(host.fetches[0]), c.video) << o;
        EXPECT_EQ(r.videoFile, host.fetches[0]) << o;
        EXPECT_TRUE(fs::exists(platform::pathFromUtf8(r.videoFile))) << o;
        // The folder ends with a separator even when it is the base itself, so callers can append
        // a file name directly.
        EXPECT_EQ(r.itemFolder.back(), base::PathDelim) << o;
    }
    // With per-kind folders the other two kinds get theirs.
    EXPECT_EQ(rel(host.fetches[1]), sep("001~好看的风景\\音频\\好看的风景.mp3"));
    EXPECT_EQ(rel(host.fetches[2]), sep("001~好看的风景\\封面图\\好看的风景.jpg"));
}

TEST_F(ItemDownloadTest, LogLinesRefererAndHistory)
{
    const ItemResult result = run(douyin);
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"视频下载完成", "音频下载完成", "封面图下载完成"}));
    // The referer is the home page of the site, not the page of the item.
    EXPECT_EQ(host.referers[0], SiteHomePage(douyin.url));
    EXPECT_TRUE(host.shown.empty());

    const auto rows = ListHistoryPage(options.historyDbFile, "", 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].url, douyin.url);
    EXPECT_EQ(rows[0].title, "好看的风景");
    // The row keeps the folder, not the file. savedBefore has to find the video from this folder
    // and the title.
    EXPECT_EQ(rows[0].path, base);
    EXPECT_EQ(result.itemFolder, base);
    EXPECT_EQ(result.currentTitle, "好看的风景");
}

TEST_F(ItemDownloadTest, MissingAddressesOptionsOffAndFailedFetches)
{
    DownloadItemValues item = douyin;
    // The test for an address is case-sensitive: this one counts as missing, so the video fails
    // without a fetch.
    item.videourl = "HTTP://upper-case-is-not-http";
    item.coverurl = "http://media/fail";
    options.audio = false;
    run(item);
    // The brackets hold the `reason` of a fetch that was tried, not its `error`. Video and audio
    // were not fetched, so their lines have no brackets, and the unchecked audio is logged like a
    // failure.
    EXPECT_EQ(host.log, (std::vector<std::string>{"视频下载失败", "音频下载失败",
                                                  "封面图下载失败（HTTP 404）"}));
    // Both the video and the cover failed, yet the page is shown once for the item.
    EXPECT_EQ(host.shown, std::vector<std::string>{douyin.url});
    EXPECT_EQ(host.fetches.size(), 1u);                    // only the cover was tried
    EXPECT_EQ(CountHistory(options.historyDbFile, ""), 1); // recorded whatever happened

    host.log.clear();
    host.shown.clear();
    // With the alert off the same missing video no longer opens the page.
    options.failAlert = false;
    options.cover = false;
    item.videourl.clear();
    run(item);
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"视频下载失败", "音频下载失败", "封面图下载失败"}));
    EXPECT_TRUE(host.shown.empty());
}

// The audio line of every site, with and without an answer that names music, the box
// checked or not: "无单独音频" only where the site gives no sound of its own and the box
// asks for one; an unchecked box is "音频下载失败" everywhere, and the command line, which
// logs no part left out, says nothing then.
TEST_F(ItemDownloadTest, AudioLineBySiteMusicAndBox)
{
    struct Case
    {
        const char* link;
        bool music;
        bool checked;
        const char* line; // "" for none
    };
    const char* dy = "https://www.douyin.com/video/7301";
    const char* ks = "https://www.kuaishou.com/short-video/9";
    const char* xhs = "https://www.xiaohongshu.com/explore/64a1";
    const char* bili = "https://www.bilibili.com/video/BV1xx";
    const Case cases[] = {
        {dy, true, true, "音频下载完成"},    {dy, false, true, "无单独音频"},
        {dy, true, false, "音频下载失败"},   {dy, false, false, "音频下载失败"},
        {ks, false, true, "无单独音频"},     {ks, false, false, "音频下载失败"},
        {xhs, false, true, "无单独音频"},    {xhs, false, false, "音频下载失败"},
        {bili, false, true, "音频下载失败"}, {bili, false, false, "音频下载失败"},
    };
    // The switch for parts left out matters just for unchecked rows: {dy, true, false} expects
    // "音频下载失败" with it and no audio line without it.
    for (const bool logged : {true, false}) {
        options.logPartsLeftOut = logged;
        for (const Case& c : cases) {
            const std::string what = std::string(c.link) + (c.music ? " music" : "") +
                                     (c.checked ? " checked" : "") +
                                     (logged ? "" : " command line");
            // The title is the same in all runs, so later files get suffixes; this does not touch
            // the log.
            DownloadItemValues item{c.link, "t", "", "http://media/v", "", "http://media/c"};
            if (c.music)
                item.musicurl = "http://media/a";
            options.audio = c.checked;
            host.log.clear();
            run(item);
            const std::string expected = !logged && !c.checked ? "" : c.line;
            ASSERT_FALSE(host.log.empty()) << what;
            EXPECT_EQ(host.log.front(), "视频下载完成") << what;
            // The first line belongs to the video and the last to the cover. What lies between is
            // the audio line, or an empty range when nothing was logged for it.
            const std::vector<std::string> rest(host.log.begin() + 1, host.log.end() - 1);
            EXPECT_EQ(rest, expected.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{expected})
                << what;
        }
    }
}

TEST_F(ItemDownloadTest, EmptyTitlesAndNameClashes)
{
    // The first fallback for an empty title is the identifier, here 7301.
    DownloadItemValues noTitle = douyin;
    noTitle.title.clear();
    EXPECT_EQ(rel(run(noTitle).videoFile), "7301.mp4");

    // With neither title nor identifier the name is made of the site's word and the clock, without
    // milliseconds.
    DownloadItemValues kuaishou{"https://www.kuaishou.com/short-video/abc", "", "",
                                "http://media/v"};
    EXPECT_EQ(rel(run(kuaishou).videoFile), "kuaishou_20240501_123456.mp4");
    // Only dots and blanks count as empty too.
    kuaishou.title = " .. ";
    // The clock has not moved, so the same fallback name is taken already and the suffix starts at
    // 2.
    EXPECT_EQ(rel(run(kuaishou).videoFile), "kuaishou_20240501_123456 (2).mp4");

    EXPECT_EQ(rel(run(douyin).videoFile), "好看的风景.mp4");
    EXPECT_EQ(rel(run(douyin).videoFile), "好看的风景 (2).mp4");
    EXPECT_EQ(rel(run(douyin).videoFile), "好看的风景 (3).mp4");
    EXPECT_EQ(testsupport::readFile(platform::pathFromUtf8(base + "好看的风景.mp4")),
              "http://media/v");
}

TEST_F(ItemDownloadTest, HostileTitleAndIdentifierStayInsideTheBase)
{
    options.layout.isddfolder = true;
    options.layout.isvideoid = true;
    DownloadItemValues item = douyin;
    item.title = "../../escape";
    item.videoid = "/../x";
    // Separators are dropped and dots are kept: "../../escape" becomes "....escape" and "/../x"
    // becomes "..x". Joined by "_" they form one folder name, so no step upwards is left in the
    // path.
    const ItemResult r = run(item);
    EXPECT_EQ(rel(r.itemFolder), sep("....escape_..x\\"));
    EXPECT_EQ(rel(r.videoFile), sep("....escape_..x\\....escape.mp4"));

    // CON is a reserved device name on Windows, so the title becomes "CON_". The folder then adds
    // the "_" of isvideoidstr before the empty identifier, which gives "CON__".
    item.title = "CON";
    item.videoid = "";
    EXPECT_EQ(rel(run(item).videoFile), sep("CON__\\CON_.mp4"));
}

TEST_F(ItemDownloadTest, NumberedFolders)
{
    options.layout.isautobh = true;
    // Just "001~a" and "007~b" count: the others have no number, four digits or another separator.
    // The next number is the highest plus one, 008, and not the first gap, 002.
    for (const char* existing : {"001~a", "007~b", "abc~c", "0099~d", "012-e"})
        fs::create_directories(platform::pathFromUtf8(base + existing));
    EXPECT_EQ(rel(run(douyin).itemFolder), sep("008~好看的风景\\"));

    // 099 is followed by 100, so the number must be compared as a number and may use all three
    // digits.
    fs::create_directories(platform::pathFromUtf8(base + "099~x"));
    EXPECT_EQ(rel(run(douyin).itemFolder), sep("100~好看的风景\\"));

    // Inside a per-item folder numbering starts again at 001.
    options.layout.isddfolder = true;
    EXPECT_EQ(rel(run(douyin).itemFolder), sep("好看的风景\\001~好看的风景\\"));
}

TEST_F(ItemDownloadTest, EmptyDatePatternAddsNoFolderOrPrefix)
{
    // Both uses of the date are on, yet an empty pattern leaves neither an empty folder level nor
    // anything before the 001.
    options.layout.datetype.clear();
    options.layout.isdatesave = true;
    options.layout.isautobh = true;
    options.layout.isautobhpre = true;
    EXPECT_EQ(rel(run(douyin).itemFolder), sep("001~好看的风景\\"));
}

TEST_F(ItemDownloadTest, IdentifierOnlyWithAnItemOrNumberedFolder)
{
    // The identifier is part of a folder name, never of this file name, so the switch has no
    // effect while the files go straight into the base.
    options.layout.isvideoid = true;
    EXPECT_EQ(rel(run(douyin).videoFile), "好看的风景.mp4");
}

TEST_F(ItemDownloadTest, BaseFolderFallbacks)
{
    // This item has no cover address, so it is not complete; the test looks at the video and the
    // folder alone.
    DownloadItemValues kuaishou{"https://www.kuaishou.com/short-video/9", "t", "",
                                "http://media/v"};
    // A chosen base folder that is gone is made again: nothing goes elsewhere unasked.
    options.layout.saveroompath = out.dir() + "gone" + base::PathDelim;
    const ItemResult r = run(kuaishou);
    EXPECT_EQ(r.itemFolder, out.dir() + "gone" + base::PathDelim);
    EXPECT_TRUE(fs::exists(platform::pathFromUtf8(r.videoFile)));
    EXPECT_FALSE(fs::exists(platform::pathFromUtf8(app.dir() + "下载")));

    // No chosen folder: the program's own download folder.
    options.layout.saveroompath.clear();
    EXPECT_EQ(run(kuaishou).itemFolder, app.dir() + "下载" + base::PathDelim);
    // The chosen fallback is written back into the options, so they name the folder that was
    // really used.
    EXPECT_EQ(options.layout.saveroompath, app.dir() + "下载" + base::PathDelim);
}

TEST_F(ItemDownloadTest, OneNamePerItemAudioOfTheSiteEmptyFoldersAndCompleteness)
{
    // A second run of the same item: all three files get the same suffix, even when only
    // the audio track was there already.
    run(douyin);
    // With video and cover gone, just the .mp3 still holds the plain name. A name is free only
    // when none of the three files has it, otherwise the parts of one item would end up under
    // different names.
    fs::remove(platform::pathFromUtf8(base + "好看的风景.mp4"));
    fs::remove(platform::pathFromUtf8(base + "好看的风景.jpg"));
    host.fetches.clear();
    ItemResult again = run(douyin);
    EXPECT_EQ(rel(again.videoFile), "好看的风景 (2).mp4");
    EXPECT_EQ(rel(again.audioFile), "好看的风景 (2).mp3");
    EXPECT_EQ(rel(again.coverFile), "好看的风景 (2).jpg");
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(again.filesSaved(), 3);

    // Kuaishou has no separate audio track: that is no failure.
    host.log.clear();
    DownloadItemValues kuaishou{
        "https://www.kuaishou.com/short-video/9", "k", "", "http://media/v", "", "http://media/c"};
    // An empty musicurl on this site leaves the item complete, unlike an address that was tried
    // and failed.
    EXPECT_TRUE(run(kuaishou).complete);
    EXPECT_EQ(host.log, (std::vector<std::string>{"视频下载完成", "无单独音频", "封面图下载完成"}));

    // Only the audio failed: the item is not complete. A numbered folder that holds nothing
    // after its item is removed, and its number is free again.
    options.layout.isautobh = true;
    options.layout.autobh = "~";
    DownloadItemValues partial = douyin;
    partial.musicurl = "http://media/fail";
    // This run takes folder 001 and keeps it, because the video and the cover were saved there.
    const ItemResult half = run(partial);
    EXPECT_FALSE(half.complete);
    EXPECT_EQ(half.filesSaved(), 2);
    DownloadItemValues nothing = douyin;
    nothing.title = "空";
    nothing.videourl = nothing.musicurl = nothing.coverurl = "http://media/fail";
    const ItemResult none = run(nothing);
    // The result still names the folder the item was given, although it was removed afterwards. As
    // 002 is gone from disk and 001 is the highest left, the next run gets 002 again.
    EXPECT_EQ(rel(none.itemFolder), sep("002~空\\"));
    EXPECT_FALSE(fs::exists(platform::pathFromUtf8(none.itemFolder)));
    EXPECT_EQ(rel(run(douyin).itemFolder), sep("002~好看的风景\\"));
}

TEST_F(ItemDownloadTest, AStoppedTransferLeavesNothingOfTheItem)
{
    // An earlier run's files are not the stopped item's: they stay.
    run(douyin);
    const std::string db = options.historyDbFile;
    ASSERT_EQ(CountHistory(db, ""), 1);
    // The walk lists folders as well as files, so an empty folder left behind shows up too. The
    // names are sorted because the iterator promises no order.
    const auto filesBelow = [this] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(platform::pathFromUtf8(base)))
            names.push_back(
                platform::utf8FromPath(e.path().lexically_relative(platform::pathFromUtf8(base))));
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = filesBelow();

    // Stopped during the cover, after the video and the audio track were saved.
    DownloadItemValues item = douyin;
    // The cover comes last, so two files of this item, named with " (2)" beside those of the first
    // run, exist when the stop arrives and have to be deleted.
    item.coverurl = "http://media/stop";
    host.log.clear();
    const ItemResult stopped = run(item);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.complete);
    // The saved files no longer count once they are deleted, although the log still has their
    // lines.
    EXPECT_EQ(stopped.filesSaved(), 0);
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"视频下载完成", "音频下载完成", "封面图下载失败（已停止）",
                                        "已停止，本条已保存的文件已删除"}));
    EXPECT_EQ(filesBelow(), before);
    EXPECT_EQ(CountHistory(db, ""), 1);

    // Stopped during the first of the video's addresses: no other address, no later part.
    item = douyin;
    item.url = "https://www.douyin.com/video/7309";
    item.videourl = "http://media/stop";
    // A fallback address is for a video that failed; a stop must not lead on to it, which the
    // single fetch below shows.
    item.videoFallbacks = {"http://media/v2"};
    options.layout.isautobh = true;
    host.fetches.clear();
    host.log.clear();
    EXPECT_TRUE(run(item).stopped);
    EXPECT_EQ(host.fetches.size(), 1u);
    // Nothing had been saved yet, so the line about deleted files is missing here.
    EXPECT_EQ(host.log, std::vector<std::string>{"视频下载失败（已停止）"});
    // Its numbered folder went with it: the next run takes the same number and plain names.
    EXPECT_EQ(filesBelow(), before);
    item.videourl = "http://media/v";
    const ItemResult again = run(item);
    EXPECT_EQ(rel(again.videoFile), sep("001~好看的风景\\好看的风景.mp4"));
    EXPECT_EQ(rel(again.coverFile), sep("001~好看的风景\\好看的风景.jpg"));
    // The finished run adds a row for the new url: one row before, two now.
    EXPECT_EQ(CountHistory(db, ""), 2);

    // The host ends the step with an error (the program is ending): the same, and it goes up.
    item.url = "https://www.douyin.com/video/7310";
    // The video is fetched before the audio, so one file and its per-kind folder exist when the
    // host throws. They must be removed before the error leaves downloadItem.
    item.musicurl = "http://media/raise";
    options.layout.isautofolder = true;
    const std::vector<std::string> kept = filesBelow();
    EXPECT_THROW(run(item), std::runtime_error);
    EXPECT_EQ(filesBelow(), kept);
    EXPECT_EQ(CountHistory(db, ""), 2);
}

TEST_F(ItemDownloadTest, SavedBeforeNeedsTheRowAndTheVideo)
{
    const std::string& db = options.historyDbFile;
    EXPECT_FALSE(savedBefore(db, douyin.url)); // no history file yet, and none is made
    EXPECT_FALSE(fs::exists(platform::pathFromUtf8(db)));

    run(douyin);
    EXPECT_TRUE(savedBefore(db, douyin.url));
    // The url is compared as it stands: another query makes it another item.
    EXPECT_FALSE(savedBefore(db, douyin.url + "?x=1"));
    // The cover and the audio do not stand for the item; a suffixed video of a later run
    // does.
    fs::remove(platform::pathFromUtf8(base + "好看的风景.mp4"));
    // The history row is still there, but without the video it is not enough.
    EXPECT_FALSE(savedBefore(db, douyin.url));
    // The cover stays and keeps the plain name taken, so the next run saves its video as " (2)".
    // With all three files gone it would get the plain name and the suffix would not be tried.
    fs::remove(platform::pathFromUtf8(base + "好看的风景.mp3"));
    run(douyin);
    fs::remove(platform::pathFromUtf8(base + "好看的风景.jpg"));
    ASSERT_TRUE(fs::exists(platform::pathFromUtf8(base + "好看的风景 (2).mp4")));
    EXPECT_TRUE(savedBefore(db, douyin.url));

    // A row whose link failed: nothing of it is in the folder.
    DownloadItemValues failed = douyin;
    failed.url = "https://www.douyin.com/video/7302";
    failed.title = "没下到";
    failed.videourl = failed.musicurl = failed.coverurl = "http://media/fail";
    run(failed);
    // A failed item is recorded too, so the row alone cannot mean that it was saved.
    ASSERT_TRUE(FindHistoryRow(db, failed.url));
    EXPECT_FALSE(savedBefore(db, failed.url));

    // Per-kind folders: the video is looked for in its own subfolder.
    options.layout.isautobh = true;
    options.layout.isautofolder = true;
    DownloadItemValues kinds = douyin;
    kinds.url = "https://www.douyin.com/video/7303";
    const ItemResult r = run(kinds);
    ASSERT_EQ(rel(r.videoFile), sep("001~好看的风景\\视频\\好看的风景.mp4"));
    EXPECT_TRUE(savedBefore(db, kinds.url));
}

// A save path typed with or without its final separator (or with two) gives the same
// folders, each joined to the next with one separator, whatever the layout options.
TEST(OutputLayout, SavePathIsJoinedWithOneSeparator)
{
    testsupport::TempDir app{"vh-join-app"}, out{"vh-join-out"};
    struct Case
    {
        const char* options;
        std::string folder; // below the save path
    };
    // Without "id" the folder of an item is the title alone, and a numbered folder then sits
    // inside it: site, title, 001~title.
    const Case cases[] = {
        {"", ""},
        {"site", sep("快手\\")},
        {"site date", sep("快手\\2024-05-01\\")},
        {"date", sep("2024-05-01\\")},
        {"item id", sep("风景_9\\")},
        {"number", sep("001~风景\\")},
        {"number prefix", sep("2024-05-01001~风景\\")},
        {"site item number", sep("快手\\风景\\001~风景\\")},
    };
    const std::string d(1, base::PathDelim);
    const std::string chosen = out.dir() + "out";
    // The four spellings must give one result: no separator, one, two, and a forward slash, which
    // differs from PathDelim on Windows.
    for (const std::string& typed : {chosen, chosen + d, chosen + d + d, chosen + "/"}) {
        for (const auto& c : cases) {
            // Removes the parent as well, so the builder has to create the whole path, and each
            // row starts numbering at 001.
            fs::remove_all(platform::pathFromUtf8(out.dir()));
            // New options for each row, because the builder may write to the ones it gets.
            LayoutOptions o;
            o.saveroompath = typed;
            o.datetype = "yyyy-mm-dd";
            o.autobh = "~";
            o.isvideoidstr = "_";
            const std::string on = c.options;
            o.issitesave = on.find("site") != std::string::npos;
            o.isdatesave = on.find("date") != std::string::npos;
            o.isddfolder = on.find("item") != std::string::npos;
            o.isvideoid = on.find("id") != std::string::npos;
            o.isautobh = on.find("number") != std::string::npos;
            o.isautobhpre = on.find("prefix") != std::string::npos;
            const std::string folder = BuildItemFolder(
                o, app.dir(), "https://www.kuaishou.com/short-video/9", "风景", "9", fixedNow());
            // The expected path starts from the spelling without a separator and adds exactly one,
            // whichever spelling was typed.
            EXPECT_EQ(folder, chosen + d + c.folder) << typed << " " << on;
            EXPECT_TRUE(fs::is_directory(platform::pathFromUtf8(folder))) << typed << " " << on;
            // Nothing beside the chosen folder.
            EXPECT_EQ(std::distance(fs::directory_iterator(platform::pathFromUtf8(out.dir())),
                                    fs::directory_iterator()),
                      1)
                << typed << " " << on;
        }
    }
}

TEST(OutputLayout, DatePatternCannotLeaveTheSaveFolder)
{
    testsupport::TempDir app{"vh-date-app"}, out{"vh-date-out"};
    LayoutOptions o;
    o.saveroompath = out.dir();
    o.isdatesave = true;
    // Single quotes mark literal text in a date pattern, so a pattern can carry dots and slashes.
    // The slashes are dropped, which leaves the harmless single name "....x".
    o.datetype = "'../../x'";
    const std::string folder =
        BuildItemFolder(o, app.dir(), "https://www.douyin.com/video/1", "t", "1", fixedNow());
    EXPECT_EQ(folder, out.dir() + "....x" + base::PathDelim);
    // Nothing but dots would name the parent folder, so it counts as empty and adds no level.
    o.datetype = "'..'";
    EXPECT_EQ(BuildItemFolder(o, app.dir(), "https://www.douyin.com/video/1", "t", "1", fixedNow()),
              out.dir());
}

TEST_F(ItemDownloadTest, ShortcutSmallCoverAndHistorySwitch)
{
    options.shortcut = true;
    options.smallCoverBytes = 100;
    options.history = false;
    DownloadItemValues item = douyin;
    // The cover fetch reports tooSmall for this address as soon as it is given a minimum.
    item.coverurl = "http://media/tiny";
    run(item);
    // Just the cover, the third fetch, gets the limit; a small video or audio file is still saved.
    EXPECT_EQ(host.minimums, (std::vector<std::int64_t>{0, 0, 100}));
    EXPECT_EQ(host.log.back(), "封面图下载失败（小于100字节，未保存）");
    // The shortcut takes the item's name and holds the page's url, with Windows line ends. It is
    // written although the cover was not saved.
    EXPECT_EQ(testsupport::readFile(platform::pathFromUtf8(base + "好看的风景.url")),
              "[InternetShortcut]\r\nURL=" + douyin.url + "\r\n");
    // With history off the database file is not even created.
    EXPECT_FALSE(fs::exists(platform::pathFromUtf8(options.historyDbFile)));
}

TEST_F(ItemDownloadTest, AHistoryThatFailsLeavesTheFilesSavedAndTheRowToTheCaller)
{
    // A file full of "x" is no database, so the history fails while the downloads themselves go
    // well.
    app.write("history.db", std::string(2048, 'x'));
    const ItemResult r = run(douyin);
    EXPECT_EQ(r.filesSaved(), 3);
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(fs::exists(platform::pathFromUtf8(base + "好看的风景.mp4")));
    // The row that could not be written comes back with the result, complete with its time, so the
    // caller can add it later. The failure leaves `complete` true.
    ASSERT_TRUE(r.unrecorded);
    EXPECT_EQ(r.unrecorded->url, douyin.url);
    EXPECT_EQ(r.unrecorded->title, "好看的风景");
    EXPECT_EQ(r.unrecorded->path, base);
    EXPECT_GT(r.unrecorded->addtime, 0);
    EXPECT_EQ(r.historyError, "历史记录不可用：文件已损坏（" + options.historyDbFile + "）");
}

// The history records a title and a folder without their single quotes; the files keep them.
// The skip rule finds them all the same, in every layout and with a later run's suffix, and
// is not misled by a name that only begins like the title.
TEST_F(ItemDownloadTest, SavedBeforeFindsATitleWithQuotes)
{
    struct Case
    {
        const char* name;
        bool ownFolder;
        bool kindFolders;
        std::string title;
    };
    // The long title has its quote at index 120, before the cut, so the file name keeps it. Title
    // and file name then differ twice, by the quote and by the length, and must still match.
    const Case cases[] = {
        {"base folder", false, false, "It's 'the' sea"},
        {"own folder named after the title", true, false, "Rock'n'roll"},
        {"own folder and kind subfolders", true, true, "Tom's day"},
        {"a long title cut in its file name", false, false,
         std::string(120, 'a') + "'" + std::string(150, 'b')},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.layout.isddfolder = c.ownFolder;
        options.layout.isautofolder = c.kindFolders;
        DownloadItemValues item = douyin;
        // Each row gets its own url, 741 to 744, so the lookup cannot find the row of an earlier
        // title.
        item.url = "https://www.douyin.com/video/74" + std::to_string(++n);
        item.title = c.title;
        const ItemResult first = run(item);
        // These two checks make sure the case is real: the path on disk has a quote and the
        // recorded title has none.
        ASSERT_NE(first.videoFile.find('\''), std::string::npos) << first.videoFile;
        ASSERT_EQ(FindHistoryRow(options.historyDbFile, item.url)->title.find('\''),
                  std::string::npos);
        EXPECT_TRUE(savedBefore(options.historyDbFile, item.url));

        // A second copy: found after the first is gone.
        const ItemResult second = run(item);
        // The first copy keeps its name, so the second needs a suffix, and savedBefore must accept
        // it once the first is gone.
        ASSERT_NE(second.videoFile, first.videoFile);
        fs::remove(platform::pathFromUtf8(first.videoFile));
        EXPECT_TRUE(savedBefore(options.historyDbFile, item.url));
        fs::remove(platform::pathFromUtf8(second.videoFile));
        EXPECT_FALSE(savedBefore(options.historyDbFile, item.url));
    }

    // Only the beginning of the title: another item.
    options.layout.isddfolder = options.layout.isautofolder = false;
    DownloadItemValues longer = douyin;
    longer.url = "https://www.douyin.com/video/7499";
    longer.title = "It's the sea and more";
    run(longer);
    fs::remove(platform::pathFromUtf8(base + "It's the sea and more.mp4"));
    // The recorded title begins with this file's name but goes on, so a match on the beginning
    // alone would wrongly skip the item.
    std::ofstream(fs::path(platform::pathFromUtf8(base + "It's the sea.mp4"))) << "other";
    EXPECT_FALSE(savedBefore(options.historyDbFile, longer.url));
}

} // namespace
