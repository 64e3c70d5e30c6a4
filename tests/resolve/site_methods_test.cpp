#include "resolve/site_methods.h"

#include "base/myfuns.h"
#include "resolve/page_sources.h"
#include "resolve/uDouyinParser.h"

#include "fixtures.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

using namespace resolve;

namespace {

// Plays the window and its browser on a simulated clock: a page loaded at time 0 renders
// its final source at `renderAt`, and the detail answer is captured at `answerAt`.
// With `fixed` (the isfixedwait setting) the method runs the fixed schedule on wait(), and a
// source request is answered during the next wait, with the source of that moment. Otherwise
// it watches with waitForData(), and a request is answered `sourceLatency` ms after it was
// made (never when `dropRequests`), with the source of the moment of the answer.
class ScriptedHost : public SiteMethodHost
{
public:
    explicit ScriptedHost(const testsupport::TempDir& logs) : m_logs(logs) {}

    int renderAt = -1; // never
    std::string earlySource = "<html><body>loading</body></html>";
    std::string finalSource;
    int answerAt = -1; // never
    std::string answer;
    bool test = true;
    bool fixed = false;
    VideoQuality quality = VideoQuality::Best;
    int sourceLatency = 100;
    bool dropRequests = false;
    std::function<void(int now)> onWait;
    // The page's variables as JSON texts, once it has rendered.
    std::map<std::string, std::string> variables;

    int now = 0;
    std::vector<std::string> loaded;
    std::vector<std::string> log;
    std::vector<std::string> status;
    std::vector<std::pair<std::string, std::string>> captures;
    int sourceRequests = 0;
    std::vector<int> requestTimes;
    int fixedWaits = 0; // wait() calls

    std::string address; // the page's after its redirects; empty until onWait sets one

    void loadAddress(const std::string& address) override { loaded.push_back(address); }
    std::string pageAddress() override { return address; }
    void wait(int ms) override
    {
        ++fixedWaits;
        now += ms;
        if (m_pendingAt >= 0) {
            deliverSource();
        }
        captureIfDue();
        if (onWait) {
            onWait(now);
        }
    }
    int waitForData(int ms) override
    {
        const int start = now;
        int next = now + ms;
        const bool answerDue = answerAt >= 0 && !m_pattern.empty() && m_captured != answer;
        if (answerDue) {
            next = std::min(next, std::max(answerAt, now));
        }
        if (m_pendingAt >= 0 && !dropRequests) {
            next = std::min(next, std::max(m_pendingAt + sourceLatency, now));
        }
        now = next;
        if (m_pendingAt >= 0 && !dropRequests && now >= m_pendingAt + sourceLatency) {
            deliverSource();
        }
        captureIfDue();
        if (onWait) {
            onWait(now);
        }
        return now - start;
    }
    std::uint64_t pageSourceDeliveries() override { return m_deliveries; }
    bool fixedWait() override { return fixed; }
    VideoQuality videoQuality() override { return quality; }
    void setCapture(const std::string& pattern, const std::string& marker) override
    {
        captures.emplace_back(pattern, marker);
        m_pattern = pattern;
        m_captured.clear();
    }
    std::string capturedText() override { return m_captured; }
    void requestPageSource() override
    {
        ++sourceRequests;
        requestTimes.push_back(now);
        m_pendingAt = now;
    }
    std::string pageSourceText() override { return m_source; }
    void clearPageSourceText() override { m_source.clear(); }
    std::string pageVariable(const std::string& name) override
    {
        const auto it = variables.find(name);
        const bool rendered = renderAt >= 0 && now >= renderAt;
        return rendered && it != variables.end() ? it->second : std::string();
    }
    void appendLog(const std::string& line) override { log.push_back(line); }
    void showStatus(const std::string& text) override { status.push_back(text); }
    bool testMode() override { return test; }
    std::string logDir() override { return m_logs.dir(); }

    void setStaleSource(const std::string& text) { m_source = text; }

private:
    void deliverSource()
    {
        m_pendingAt = -1;
        m_source = renderAt >= 0 && now >= renderAt ? finalSource : earlySource;
        ++m_deliveries;
    }
    void captureIfDue()
    {
        if (answerAt >= 0 && now >= answerAt && !m_pattern.empty()) {
            m_captured = answer;
        }
    }

    const testsupport::TempDir& m_logs;
    std::string m_pattern;
    std::string m_captured;
    std::string m_source;
    int m_pendingAt = -1; // when the open source request was made
    std::uint64_t m_deliveries = 0;
};

std::vector<std::string> DumpNames(const testsupport::TempDir& logs)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DouyinMethod, FixedWaitTakesAnAnswerOfTheFirstRoundAtItsEnd)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.fixed = true;
    host.answer = ResolveFixture("douyin_detail.json");
    host.answerAt = 1500;

    const ItemValues item = runDouyinMethod(host, "https://v.douyin.com/abc/?t=1702300000");

    EXPECT_EQ(host.loaded, std::vector<std::string>{"https://v.douyin.com/abc/?t=1702300000"});
    ASSERT_EQ(host.captures.size(), 1u);
    EXPECT_EQ(host.captures[0].first, ".douyin.com/aweme/v1/web/aweme/detail/");
    EXPECT_EQ(host.captures[0].second, ",\"status_code\":0}");
    EXPECT_EQ(host.now, 2000);

    EXPECT_EQ(item.title, "海边日落");
    EXPECT_EQ(host.status, std::vector<std::string>{"海边日落"});
    EXPECT_EQ(item.videourl, "https://v3-web.douyinvod.com/video/play1.mp4?a=6383&br=1024");
    EXPECT_EQ(item.musicurl, "https://sf3.douyinvod.com/obj/music/a.mp3");
    EXPECT_EQ(item.coverurl, "https://p3-pc-sign.douyinpic.com/cover1.jpeg?x-expires=1");
    EXPECT_EQ(item.videoid, "7301234567890123456");
    // The later entries of each list, for when the first address is refused.
    EXPECT_EQ(item.videoFallbacks,
              std::vector<std::string>{"https://v26-web.douyinvod.com/video/play2.mp4?a=6383"});
    EXPECT_EQ(item.musicFallbacks,
              std::vector<std::string>{"https://sf6.douyinvod.com/obj/music/b.mp3"});
    EXPECT_EQ(item.coverFallbacks,
              std::vector<std::string>{"https://p9-pc-sign.douyinpic.com/cover2.jpeg"});
    EXPECT_TRUE(item.pictures.empty());
    EXPECT_FALSE(item.separateStreams);

    ASSERT_EQ(host.log.size(), 6u);
    EXPECT_EQ(host.log[0], "视频地址: https://v3-web.douyinvod.com/video/play1.mp4?a=6383&br=1024");
    EXPECT_EQ(host.log[5], "原始封面: https://p3-pc-sign.douyinpic.com/origin1.jpeg");

    EXPECT_EQ(DumpNames(logs),
              (std::vector<std::string>{"cefcont_videourl.txt", "cefcont_ys_1.txt"}));
    // WriteTextFile dumps are in the ANSI code page (GBK on a Chinese Windows).
    EXPECT_EQ(platform::utf8FromAnsi(testsupport::readFile(logs.file("cefcont_ys_1.txt"))),
              host.answer + "\r\n");
    EXPECT_EQ(testsupport::readFile(logs.file("cefcont_videourl.txt")), item.videourl);
}

TEST(DouyinMethod, VideoAddressKeepsItsSecureScheme)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.fixed = true;
    host.test = false;
    host.answer =
        R"({"aweme_detail":{"video":{"play_addr":{"url_list":["HTTPS://v.d/1.mp4?r=Https://x"]}},)"
        R"("music":{"play_url":{"url_list":["HTTPS://m.d/1.mp3"]}}},"status_code":0})";
    host.answerAt = 5000;

    const ItemValues item = runDouyinMethod(host, "https://v.douyin.com/abc/?t=1");
    // Only the scheme's letters change, so that the address counts as one to fetch.
    EXPECT_EQ(item.videourl, "https://v.d/1.mp4?r=Https://x");
    EXPECT_EQ(item.musicurl, "HTTPS://m.d/1.mp3");
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.videoid, "");
    EXPECT_EQ(host.now, 6000);
    EXPECT_TRUE(DumpNames(logs).empty());
}

TEST(DouyinMethod, ImagePostHandsOnItsPicturesInsteadOfAVideo)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.answer = ResolveFixture("douyin_image_post.json");
    host.answerAt = 1000;

    const ItemValues item = runDouyinMethod(host, "https://www.douyin.com/note/1?t=1");

    // play_addr of an image post is its music: no video.
    EXPECT_EQ(item.videourl, "");
    EXPECT_TRUE(item.videoFallbacks.empty());
    ASSERT_EQ(item.pictures.size(), 3u);
    EXPECT_EQ(item.pictures[0].urls.size(), 5u);
    EXPECT_EQ(item.pictures[0].clipUrls.size(), 2u);
    EXPECT_TRUE(item.pictures[1].clipUrls.empty());
    EXPECT_EQ(item.musicurl,
              "https://sf5-hl-cdn-tos.douyinstatic.com/obj/ies-music/7302000000000000099.mp3");
    EXPECT_EQ(item.musicFallbacks.size(), 1u);
    EXPECT_FALSE(item.coverurl.empty());
    EXPECT_EQ(item.title, "周末的山野");
    EXPECT_EQ(item.videoid, "7302000000000000001");
    // The six address lines stay as they are.
    ASSERT_EQ(host.log.size(), 6u);
    EXPECT_EQ(host.log[0], "视频地址: " + item.musicurl);
}

// The host's quality picks the rendition; its addresses go first, the rest of them and then
// play_addr's follow as fallbacks, and the log names it after the six address lines.
TEST(DouyinMethod, TheHostsQualityPicksTheRendition)
{
    for (const VideoQuality quality : {VideoQuality::Best, VideoQuality::Compatible}) {
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.quality = quality;
        host.answer = ResolveFixture("douyin_bit_rate.json");
        host.answerAt = 1000;

        const ItemValues item = runDouyinMethod(host, "https://www.douyin.com/video/7310?t=1");

        const bool best = quality == VideoQuality::Best;
        EXPECT_NE(item.videourl.find(best ? "/b1080/" : "/h1080/"), std::string::npos)
            << item.videourl;
        ASSERT_EQ(item.videoFallbacks.size(), 4u);
        EXPECT_EQ(item.videoFallbacks.back(),
                  "https://v26-web.douyinvod.com/video/play720b.mp4?a=6383");
        ASSERT_EQ(host.log.size(), 7u);
        EXPECT_EQ(host.log[0], "视频地址: " + item.videourl);
        EXPECT_EQ(host.log[6], best ? "画质: 1080x1920 60fps H.265 1803kbps（1080_1_1）"
                                    : "画质: 1080x1920 30fps H.264 2412kbps（normal_1080_0）");
    }
}

TEST(DouyinMethod, TitleIsCleanedForFileNames)
{
    const struct
    {
        const char* detail;
        const char* title;
    } cases[] = {
        {R"("desc":"海边日落 #旅行 #vlog")", "海边日落"}, {R"("desc":"#旅行 日记")", "旅行日记"},
        {R"("desc":"a/b\\c: \"d\"?")", "abcd"},           {R"("desc":"","caption":"说明")", ""},
        {R"("caption":"说明 文字")", "说明文字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.test = false;
        host.answer = std::string(R"({"aweme_detail":{)") + c.detail + R"(},"status_code":0})";
        host.answerAt = 0;
        EXPECT_EQ(runDouyinMethod(host, "https://v.douyin.com/a/?t=1").title, c.title);
        EXPECT_EQ(host.status, std::vector<std::string>{c.title});
    }
}

TEST(DouyinMethod, NoAnswerWaitsFourteenSecondsThenFails)
{
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.fixed = fixed;
        try {
            runDouyinMethod(host, "https://v.douyin.com/abc/?t=1");
            FAIL() << "no error raised";
        } catch (const DouyinParseError& e) {
            EXPECT_STREQ(e.what(), "JSON 解析失败");
        }
        EXPECT_EQ(host.now, 14000);
        EXPECT_TRUE(host.log.empty());
        const std::vector<std::string> expected{
            "cefcont_ys_1.txt", "cefcont_ys_2.txt", "cefcont_ys_3.txt", "cefcont_ys_4.txt",
            "cefcont_ys_5.txt", "cefcont_ys_6.txt", "cefcont_ys_7.txt"};
        EXPECT_EQ(DumpNames(logs), expected);
        EXPECT_EQ(testsupport::readFile(logs.file("cefcont_ys_7.txt")), "\r\n");
        // The watched wait never falls back on the fixed one.
        EXPECT_EQ(host.fixedWaits, fixed ? 7 : 0);
    }
}

TEST(DouyinMethod, WatchedWaitEndsWhenTheAnswerIsThere)
{
    const struct
    {
        int answerAt;
        int waited;
        std::vector<std::string> dumps;
    } cases[] = {
        // Before the first point of the schedule: no round dump is reached.
        {600, 600, {"cefcont_videourl.txt"}},
        {0, 0, {"cefcont_videourl.txt"}},
        // On a point: that point is reached and dumps the answer.
        {2000, 2000, {"cefcont_videourl.txt", "cefcont_ys_1.txt"}},
        // A late answer is still taken, and only the points before it dump.
        {5300, 5300, {"cefcont_videourl.txt", "cefcont_ys_1.txt", "cefcont_ys_2.txt"}},
        {13999,
         13999,
         {"cefcont_videourl.txt", "cefcont_ys_1.txt", "cefcont_ys_2.txt", "cefcont_ys_3.txt",
          "cefcont_ys_4.txt", "cefcont_ys_5.txt", "cefcont_ys_6.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answerAt);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.answer = ResolveFixture("douyin_detail.json");
        host.answerAt = c.answerAt;
        const ItemValues item = runDouyinMethod(host, "https://v.douyin.com/abc/?t=1");
        EXPECT_EQ(host.now, c.waited);
        EXPECT_EQ(host.fixedWaits, 0);
        EXPECT_EQ(item.title, "海边日落");
        EXPECT_EQ(item.videoid, "7301234567890123456");
        EXPECT_EQ(DumpNames(logs), c.dumps);
        if (c.dumps.size() > 1) {
            // Every round dump holds what was captured at its point.
            const std::string last = c.dumps.back();
            const bool hasAnswer = c.answerAt <= 2000 * static_cast<int>(c.dumps.size() - 1);
            EXPECT_EQ(platform::utf8FromAnsi(testsupport::readFile(logs.file(last))),
                      (hasAnswer ? host.answer : std::string()) + "\r\n");
        }
    }
}

// A share link whose page turns out to be a creator's page or a mix hands on that page's
// address, to be listed, once the page is there; a page of a video, or of a creator that opens
// one (modal_id), is waited on as ever.
TEST(DouyinMethod, AShareLinkThatLeadsToAListHandsOnItsAddress)
{
    const struct
    {
        const char* address;
        bool list;
    } cases[] = {
        {"https://www.douyin.com/user/MS4wLjABAAAAx?previous_page=app_code_link", true},
        {"https://www.douyin.com/collection/7336000000000000001", true},
        {"https://www.douyin.com/video/7301234567890123456", false},
        {"https://www.douyin.com/user/MS4wLjABAAAAx?modal_id=7301234567890123456", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.test = false;
        host.answer = ResolveFixture("douyin_detail.json");
        host.answerAt = 3000;
        host.onWait = [&](int now) {
            if (now >= 500)
                host.address = c.address;
        };
        const ItemValues item = runDouyinMethod(host, "https://v.douyin.com/abc/?t=1");
        EXPECT_EQ(item.listAddress, c.list ? c.address : "");
        EXPECT_EQ(item.videoid, c.list ? "" : "7301234567890123456");
        // Known at the first point of the schedule, not after the whole wait.
        EXPECT_EQ(host.now, c.list ? 2000 : 3000);
        EXPECT_EQ(host.captures.back().first, c.list ? "" : host.captures.front().first);
    }
}

TEST(DouyinMethod, AnswerWithoutDetailEndsWithItsError)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.test = false;
    host.answer = R"({"aweme_detail":null,"status_code":0})";
    host.answerAt = 0;
    EXPECT_THROW(
        {
            try {
                runDouyinMethod(host, "https://v.douyin.com/abc/?t=1");
            } catch (const DouyinParseError& e) {
                EXPECT_STREQ(e.what(), "未找到 aweme_detail 节点");
                throw;
            }
        },
        DouyinParseError);
}

TEST(PageMethods, SourceArrivesOnlyDuringALaterWait)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.fixed = true;
    host.finalSource = ResolveFixture("kuaishou_page.html");
    host.renderAt = 1000;
    host.setStaleSource("stale source of the previous link " + std::string(kKuaishouPageMarker));

    const ItemValues item = runKuaishouMethod(host, "https://v.kuaishou.com/x?t=1");

    // The stale source was cleared first, so the first check fails and one more round runs.
    EXPECT_EQ(host.now, 4000);
    EXPECT_EQ(host.sourceRequests, 2);
    EXPECT_EQ(item.videourl, "http://v2.kwaicdn.com/ksc2/video.mp4?pkey=AAA&tag=1-1702300000&"
                             "clientCacheKey=3x.mp4");
    EXPECT_EQ(item.title, "猫咪第一次见雪快手");
    EXPECT_TRUE(item.musicurl.empty());
    EXPECT_TRUE(item.videoid.empty());
    EXPECT_EQ(host.captures, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));

    const std::vector<std::string> expected{
        "kuaishou_coverurl.txt", "kuaishou_sourcecont_1.txt", "kuaishou_sourcecont_2.txt",
        "kuaishou_sourcecont_last.txt", "kuaishou_videourl.txt"};
    EXPECT_EQ(DumpNames(logs), expected);
    EXPECT_EQ(testsupport::readFile(logs.file("kuaishou_sourcecont_1.txt")), "\r\n");
    EXPECT_EQ(testsupport::readFile(logs.file("kuaishou_videourl.txt")), item.videourl);
    EXPECT_EQ(testsupport::readFile(logs.file("kuaishou_coverurl.txt")), item.coverurl);
    const std::string last = testsupport::readFile(logs.file("kuaishou_sourcecont_last.txt"));
    EXPECT_NE(last.find("url(\"https://p2.a.yximgs.com"), std::string::npos);
}

TEST(PageMethods, FixedWaitLengthFollowsTheMomentThePageRenders)
{
    const struct
    {
        int renderAt;
        int waited;
        int requests;
        bool found;
    } cases[] = {
        {0, 4000, 2, true},
        {4001, 6000, 3, true},
        // The sixth round's wait delivers the last answered request.
        {14000, 14000, 7, true},
        {14001, 14000, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderAt);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.fixed = true;
        host.test = false;
        host.finalSource = ResolveFixture("kuaishou_page.html");
        host.renderAt = c.renderAt;
        const ItemValues item = runKuaishouMethod(host, "https://v.kuaishou.com/x?t=1");
        EXPECT_EQ(host.now, c.waited);
        EXPECT_EQ(host.sourceRequests, c.requests);
        EXPECT_EQ(!item.videourl.empty(), c.found);
        EXPECT_EQ(!item.title.empty(), c.found);
    }
}

TEST(PageMethods, PageThatNeverRendersYieldsEmptyValues)
{
    // The watched wait asks again every 250 ms: the last answer came 100 ms after each.
    for (const auto& [fixed, requests] : {std::pair{true, 7}, std::pair{false, 56}}) {
        SCOPED_TRACE(fixed);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.fixed = fixed;
        const ItemValues item = runXiaohongshuMethod(host, "http://xhslink.com/a/x?t=1");
        EXPECT_EQ(host.now, 14000);
        EXPECT_EQ(host.sourceRequests, requests);
        EXPECT_TRUE(item.title.empty());
        EXPECT_TRUE(item.videourl.empty());
        EXPECT_TRUE(item.coverurl.empty());
        // The capture texts are left as they are on Xiaohongshu.
        EXPECT_TRUE(host.captures.empty());
        EXPECT_EQ(DumpNames(logs).size(), 7u + 3u);
        EXPECT_TRUE(std::filesystem::exists(logs.file("xiaohongshu_sourcecont_7.txt")));
        EXPECT_EQ(testsupport::readFile(logs.file("xiaohongshu_sourcecont_7.txt")),
                  host.earlySource + "\r\n");
    }
}

TEST(PageMethods, WatchedWaitEndsAtTheFirstAnswerThatHoldsThePage)
{
    const struct
    {
        int renderAt;
        int latency;
        int waited;
        std::vector<int> requests;
    } cases[] = {
        // Asked at once, and again 250 ms after each earlier request.
        {0, 100, 100, {0}},
        {700, 100, 850, {0, 250, 500, 750}},
        // A slow answer is awaited before the next request, which follows it at once.
        {1000, 600, 1200, {0, 600}},
        // An answer after the first point of the schedule is still taken.
        {5100, 100, 5100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderAt);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.finalSource = ResolveFixture("kuaishou_page.html");
        host.renderAt = c.renderAt;
        host.sourceLatency = c.latency;
        const ItemValues item = runKuaishouMethod(host, "https://v.kuaishou.com/x?t=1");
        EXPECT_EQ(host.now, c.waited);
        if (!c.requests.empty()) {
            EXPECT_EQ(host.requestTimes, c.requests);
        }
        EXPECT_EQ(host.fixedWaits, 0);
        EXPECT_EQ(item.title, "猫咪第一次见雪快手");
        EXPECT_FALSE(item.videourl.empty());
        // Round dumps only for the points of the schedule that were reached.
        const auto dumps = DumpNames(logs);
        const auto rounds = std::count_if(dumps.begin(), dumps.end(), [](const std::string& n) {
            return n.rfind("kuaishou_sourcecont_", 0) == 0 && n != "kuaishou_sourcecont_last.txt";
        });
        EXPECT_EQ(rounds, c.waited / 2000);
    }
}

TEST(PageMethods, WatchedWaitForAPageMissingValuesEndsWhereTheScheduleWould)
{
    // The marker is there from the first answer on, but no video: the fixed schedule's first
    // point, where the marker alone ends the wait, ends it.
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.finalSource = std::string("<html><") + kKuaishouPageMarker + "></html>";
    host.renderAt = 0;
    const ItemValues item = runKuaishouMethod(host, "https://v.kuaishou.com/x?t=1");
    EXPECT_EQ(host.now, 2000);
    EXPECT_TRUE(item.videourl.empty());
    EXPECT_EQ(testsupport::readFile(logs.file("kuaishou_sourcecont_1.txt")),
              host.finalSource + "\r\n");
    EXPECT_FALSE(std::filesystem::exists(logs.file("kuaishou_sourcecont_2.txt")));
}

TEST(PageMethods, WatchedWaitAsksAgainForALostSourceOncePerRound)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.test = false;
    host.dropRequests = true;
    runBilibiliMethod(host, "https://www.bilibili.com/video/BV1?t=1");
    EXPECT_EQ(host.now, 14000);
    EXPECT_EQ(host.requestTimes, (std::vector<int>{0, 2000, 4000, 6000, 8000, 10000, 12000}));
}

TEST(PageMethods, XiaohongshuValuesAndDumps)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.fixed = true;
    host.finalSource = ResolveFixture("xiaohongshu_page.html");
    host.renderAt = 5000;
    const ItemValues item = runXiaohongshuMethod(host, "https://www.xiaohongshu.com/explore/1?t=1");

    EXPECT_EQ(host.now, 6000);
    EXPECT_EQ(item.title, "旅行日记");
    EXPECT_EQ(host.status, std::vector<std::string>{"旅行日记"});
    EXPECT_EQ(item.videourl, "http://sns-video-bd.xhscdn.com/stream/110/259/01e57abc_259.mp4");
    EXPECT_EQ(item.coverurl, "http://sns-webpic-qc.xhscdn.com/202312/og.jpg");
    EXPECT_EQ(item.coverFallbacks,
              std::vector<std::string>{
                  "http://sns-webpic-qc.xhscdn.com/202312/1040g2sg30abc!nd_dft_wlteh_webp_3"});
    const std::string state =
        platform::utf8FromAnsi(testsupport::readFile(logs.file("xiaohongshu_title.txt")));
    const std::string note =
        platform::utf8FromAnsi(testsupport::readFile(logs.file("xiaohongshu_title_last.txt")));
    EXPECT_EQ(state.rfind("{\"global\":", 0), 0u);
    EXPECT_EQ(note.rfind("{\"65770a1b000000003c01\":", 0), 0u);
    EXPECT_NE(note.find("\"nickname\":\"阿楠/旅行\""), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(logs.file("xiaohongshu_sourcecont_last.txt")));
    EXPECT_TRUE(item.pictures.empty());
}

TEST(PageMethods, XiaohongshuImageNoteHandsOnItsPictures)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.test = false;
    host.finalSource = ResolveFixture("xiaohongshu_image_note.html");
    host.renderAt = 700;
    host.sourceLatency = 100;
    const ItemValues item = runXiaohongshuMethod(host, "https://www.xiaohongshu.com/explore/1?t=1");
    // A note without a video never shows the video marker: its pictures end the wait, at the
    // first answer that holds them rather than at the end of the schedule.
    EXPECT_EQ(host.now, 850);
    EXPECT_EQ(item.title, "秋日的公园");
    EXPECT_EQ(item.videourl, "");
    ASSERT_EQ(item.pictures.size(), 3u);
    EXPECT_EQ(item.pictures[0].clipUrls.size(), 2u);
}

TEST(PageMethods, XiaohongshuUntitledImageNoteEndsTheWaitAtItsPictures)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    std::string note = ResolveFixture("xiaohongshu_image_note.html");
    const std::string title = "\"title\":\"秋日的公园\"";
    note.replace(note.find(title), title.size(), "\"title\":\"\"");
    host.finalSource = note;
    host.renderAt = 700;
    const ItemValues item = runXiaohongshuMethod(host, "https://www.xiaohongshu.com/explore/1?t=1");
    EXPECT_EQ(host.now, 850);
    EXPECT_EQ(item.title, "秋日的公园"); // from og:title
    ASSERT_EQ(item.pictures.size(), 3u);
    // Its cover is its first picture.
    EXPECT_EQ(item.coverurl, item.pictures[0].urls.front());
}

TEST(PageMethods, XiaohongshuSignedVideoWithItsStreamsAsFallbacks)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.test = false;
    host.finalSource = ResolveFixture("xiaohongshu_signed_video.html");
    host.renderAt = 0;
    const ItemValues item = runXiaohongshuMethod(host, "https://www.xiaohongshu.com/explore/1?t=1");
    EXPECT_EQ(host.now, 100);
    EXPECT_EQ(item.videourl.substr(item.videourl.find("?")),
              "?sign=9f2c4e6a0b1d3f5e7a9c8b6d4f2e0a1c&t=65f1d0b0");
    EXPECT_EQ(item.videoFallbacks.size(), 3u);
    EXPECT_EQ(item.coverFallbacks.size(), 1u);
    EXPECT_EQ(item.title, "傍晚的海边，风很温柔");
}

TEST(PageMethods, XiaohongshuStateThatCannotBeReadFailsAtOnce)
{
    const std::string state = "<script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":";
    const struct
    {
        const char* what;
        std::string early;
        std::string final;
        int waited;
        bool fails;
    } cases[] = {
        {"a video note", "",
         std::string("<") + kXiaohongshuPageMarker + "v\">" + state + "oops}}</script>", 100, true},
        {"an image note, which has no video marker", "", state + "oops}}</script>", 100, true},
        // A state still arriving is waited for.
        {"cut off at first", state + "{\"n\":{\"note\":{\"imageList\":[</script>",
         ResolveFixture("xiaohongshu_image_note.html"), 1100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        if (!c.early.empty())
            host.earlySource = c.early;
        host.finalSource = c.final;
        host.renderAt = c.fails ? 0 : 1000;
        try {
            const ItemValues item =
                runXiaohongshuMethod(host, "https://www.xiaohongshu.com/explore/1?t=1");
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(item.pictures.size(), 3u);
        } catch (const PageDataError& e) {
            EXPECT_TRUE(c.fails);
            EXPECT_STREQ(e.what(), "页面数据无法解析");
            // The page is kept for a look at it.
            EXPECT_TRUE(std::filesystem::exists(logs.file("xiaohongshu_sourcecont_last.txt")));
        }
        EXPECT_EQ(host.now, c.waited);
    }
}

TEST(PageMethods, BilibiliHandsTheAudioOnAsTheMusic)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.finalSource = ResolveFixture("bilibili_dash.html");
    host.renderAt = 0;
    const ItemValues item =
        runSiteMethod(TMyStrSel::bilibili, host, "https://www.bilibili.com/video/BV1xx411c7mD?t=1");
    EXPECT_EQ(item.videourl, "https://upos-sz-mirror.bilivideo.com/ugc/v80-avc.m4s?e=x&deadline=1");
    EXPECT_EQ(item.musicurl, "https://upos-sz-mirror.bilivideo.com/ugc/a30280.m4s");
    EXPECT_EQ(item.coverurl, "https://i0.hdslb.com/bfs/archive/cover123.jpg");
    EXPECT_EQ(item.title, "【4K】雪山徒步全记录_哔哩哔哩_bilibili");
    EXPECT_TRUE(item.videoid.empty());
    // Separate streams, to be joined; their backup addresses as fallbacks.
    EXPECT_TRUE(item.separateStreams);
    EXPECT_EQ(item.videoFallbacks,
              std::vector<std::string>{"https://cn-bak.bilivideo.com/v80-avc.m4s"});
    EXPECT_EQ(testsupport::readFile(logs.file("bilibili_videourl_last.txt")),
              item.videourl + "\r\n");
}

TEST(PageMethods, BilibiliMultiPartVideo)
{
    const std::string page = "https://www.bilibili.com/video/BV1sg411c7aa/";
    const std::string name = "【合集】老动画修复版_哔哩哔哩_bilibili_P";
    const struct
    {
        const char* what;
        std::string loadAddress;
        std::vector<std::pair<std::string, std::string>> items;
        std::string title;
    } cases[] = {
        {"no part asked: every part on its own page, from the page's own address",
         "https://b23.tv/x7Yz?t=1700000000",
         {{page + "?p=1", name + "1_第一集出发"},
          {page + "?p=2", name + "2_第二集：雪山冰川"},
          {page + "?p=3", name + "3_第三集归来"}},
         "【合集】老动画修复版_哔哩哔哩_bilibili"},
        {"one part asked: that item, under the part's name",
         "https://www.bilibili.com/video/BV1sg411c7aa?spm=1&p=2&t=1700000000",
         {},
         name + "2_第二集：雪山冰川"},
        {"a part the video does not have",
         "https://www.bilibili.com/video/BV1sg411c7aa?p=9&t=1",
         {},
         "【合集】老动画修复版_哔哩哔哩_bilibili"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir logs;
        ScriptedHost host(logs);
        host.test = false;
        host.finalSource = ResolveFixture("bilibili_multipart_segments.html");
        host.renderAt = 0;
        const ItemValues item = runBilibiliMethod(host, c.loadAddress);
        std::vector<std::pair<std::string, std::string>> items;
        for (const LinkItem& i : item.items)
            items.emplace_back(i.link, i.title);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.videoSegments.size(), 4u);
        EXPECT_FALSE(item.separateStreams);
    }
}

TEST(PageMethods, BilibiliWaitsForTheStateThatNamesTheParts)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.test = false;
    const std::string page = ResolveFixture("bilibili_multipart_segments.html");
    // Read while the document is parsed up to its playback info: every value but the state.
    host.earlySource = page.substr(0, page.find("<script>window.__INITIAL_STATE__="));
    host.finalSource = page;
    host.renderAt = 900;
    const ItemValues item = runBilibiliMethod(host, "https://www.bilibili.com/video/BV1sg?t=1");
    EXPECT_GE(host.now, 900);
    EXPECT_LT(host.now, 2000);
    EXPECT_EQ(item.items.size(), 3u);

    // A page that never shows its state ends the wait at the schedule's first point.
    ScriptedHost stateless(logs);
    stateless.test = false;
    stateless.finalSource = host.earlySource;
    stateless.renderAt = 0;
    const ItemValues single =
        runBilibiliMethod(stateless, "https://www.bilibili.com/video/BV1sg?t=1");
    EXPECT_EQ(stateless.now, 2000);
    EXPECT_TRUE(single.items.empty());
    EXPECT_EQ(single.videoSegments.size(), 4u);

    // A state whose script removed itself once it had run is read from the page's variable.
    ScriptedHost removed(logs);
    removed.test = false;
    removed.earlySource = removed.finalSource = host.earlySource;
    removed.variables["__INITIAL_STATE__"] =
        TextBetween(page, "<script>window.__INITIAL_STATE__=", ";(function");
    removed.renderAt = 900;
    const ItemValues parts = runBilibiliMethod(removed, "https://www.bilibili.com/video/BV1sg?t=1");
    EXPECT_GE(removed.now, 900);
    EXPECT_LT(removed.now, 2000);
    EXPECT_EQ(parts.items.size(), 3u);
}

TEST(PageMethods, BilibiliPartLinks)
{
    const struct
    {
        const char* link;
        int asked;
        const char* part2;
    } cases[] = {
        {"https://www.bilibili.com/video/BV1sg411c7aa", 0,
         "https://www.bilibili.com/video/BV1sg411c7aa?p=2"},
        {"https://www.bilibili.com/video/BV1sg411c7aa/?p=3", 3,
         "https://www.bilibili.com/video/BV1sg411c7aa/?p=3&p=2"},
        {"https://www.bilibili.com/video/BV1sg411c7aa?vd_source=ab&p=12#reply", 12,
         "https://www.bilibili.com/video/BV1sg411c7aa?vd_source=ab&p=12&p=2"},
        {"https://www.bilibili.com/video/BV1sg411c7aa?up=2&p=x", 0,
         "https://www.bilibili.com/video/BV1sg411c7aa?up=2&p=x&p=2"},
        {"https://www.bilibili.com/video/BV1sg411c7aa?p=", 0,
         "https://www.bilibili.com/video/BV1sg411c7aa?p=&p=2"},
        {"https://www.bilibili.com/video/BV1sg411c7aa?p=123456789", 0,
         "https://www.bilibili.com/video/BV1sg411c7aa?p=123456789&p=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(bilibiliPartAsked(c.link), c.asked);
        EXPECT_EQ(bilibiliPartLink(c.link, 2), c.part2);
    }
    const std::pair<const char*, const char*> loads[] = {
        {"https://www.bilibili.com/video/BV1?t=1700000000", "https://www.bilibili.com/video/BV1"},
        {"https://www.bilibili.com/video/BV1?p=2&t=17", "https://www.bilibili.com/video/BV1?p=2"},
        {"https://www.bilibili.com/video/BV1?t=x", "https://www.bilibili.com/video/BV1?t=x"},
        {"https://www.bilibili.com/video/BV1", "https://www.bilibili.com/video/BV1"},
    };
    for (const auto& [load, link] : loads)
        EXPECT_EQ(linkOfLoadAddress(load), link);
}

TEST(PageMethods, TestModeIsReadAtEveryDumpPoint)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    host.test = false;
    host.onWait = [&host](int now) { host.test = now >= 8000; };
    runKuaishouMethod(host, "https://v.kuaishou.com/x?t=1");
    const std::vector<std::string> expected{
        "kuaishou_coverurl.txt",     "kuaishou_sourcecont_4.txt", "kuaishou_sourcecont_5.txt",
        "kuaishou_sourcecont_6.txt", "kuaishou_sourcecont_7.txt", "kuaishou_sourcecont_last.txt",
        "kuaishou_videourl.txt"};
    EXPECT_EQ(DumpNames(logs), expected);
}

TEST(PageMethods, UnwritableLogFolderRaises)
{
    testsupport::TempDir logs;
    ScriptedHost host(logs);
    std::filesystem::remove_all(logs.path());
    EXPECT_THROW(runBilibiliMethod(host, "https://www.bilibili.com/video/BV1?t=1"),
                 std::runtime_error);
}

} // namespace
