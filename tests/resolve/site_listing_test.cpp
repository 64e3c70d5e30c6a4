#include "resolve/listing.h"

#include "resolve/douyin_listing.h"

#include "list_page_host.h"

#include <gtest/gtest.h>

using namespace resolve;

namespace {

std::vector<std::string> linksOf(const ItemValues& listed)
{
    std::vector<std::string> links;
    for (const LinkItem& item : listed.items)
        links.push_back(item.link);
    return links;
}

const char* const kPostedNotes =
    R"({"code":0,"success":true,"msg":"成功","data":{"cursor":"6601b","has_more":false,"notes":[)"
    R"({"note_id":"6601b","xsec_token":"AB+x/y=","display_title":"第三篇","type":"video",)"
    R"("user":{"nickname":"阿楠"}},{"note_id":"6601a","display_title":"又一次"},)"
    R"({"note_id":"../6601c","display_title":"坏的"},{"display_title":"没有id"},7]}})";

std::string profileSource(const std::string& state)
{
    return "<html><body><div id=\"app\"></div><script>window.__INITIAL_STATE__=" + state +
           "</script></body></html>";
}

const std::string kProfileState =
    R"({"user":{"userPageData":{"basicInfo":{"nickname":"阿楠/旅行"}},"notes":[[)"
    R"({"id":"6601a","xsecToken":"ABa=","noteCard":{"displayTitle":"第一篇","noteId":"6601a"}},)"
    R"({"noteCard":{"noteId":"6601d","xsecToken":"ABd=","displayTitle":"第二篇"}},)"
    R"({"id":"6601e"}],[],[]],"noteQueries":[{"cursor":"6601d","hasMore":true}],)"
    R"("loginUserInfo":undefined}})";

TEST(SiteListing, ReadsXiaohongshuPostedNotesAndLeavesOutEntriesWithoutAPlainId)
{
    const ListAnswer answer = readXiaohongshuListAnswer(kPostedNotes);
    ASSERT_TRUE(answer.readable);
    EXPECT_FALSE(answer.refused);
    EXPECT_FALSE(answer.hasMore);
    EXPECT_EQ(answer.name, "阿楠");
    ASSERT_EQ(answer.items.size(), 2u);
    // The link is the note's; its page opens with the list's token, percent-encoded.
    EXPECT_EQ(answer.items[0].item.link, "https://www.xiaohongshu.com/explore/6601b");
    EXPECT_EQ(
        answer.items[0].item.address,
        "https://www.xiaohongshu.com/explore/6601b?xsec_token=AB%2Bx%2Fy%3D&xsec_source=pc_user");
    EXPECT_EQ(answer.items[0].item.title, "第三篇");
    EXPECT_EQ(answer.items[1].item.address, ""); // no token given: opened at its link
}

TEST(SiteListing, ReadsTheXiaohongshuProfileStateAsThePageWritesIt)
{
    // A source without its whole state yet is no answer: it is asked for again.
    EXPECT_FALSE(readXiaohongshuProfileState("<html><body>还在加载</body></html>"));
    EXPECT_FALSE(readXiaohongshuProfileState(
        "<html><body><script>window.__INITIAL_STATE__={\"user\":{\"notes\":[[{\"id\""));
    EXPECT_FALSE(readXiaohongshuProfileState(
        profileSource(kProfileState).substr(0, profileSource(kProfileState).size() / 2) +
        "</script>"));
    const auto state = readXiaohongshuProfileState(profileSource(kProfileState));
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->readable);
    EXPECT_TRUE(state->hasMore);
    EXPECT_EQ(state->name, "阿楠/旅行");
    ASSERT_EQ(state->items.size(), 2u); // the entry without its card is left out
    EXPECT_EQ(state->items[0].item.address,
              "https://www.xiaohongshu.com/explore/6601a?xsec_token=ABa%3D&xsec_source=pc_user");
    EXPECT_EQ(state->items[1].item.link, "https://www.xiaohongshu.com/explore/6601d");
    EXPECT_EQ(state->items[1].item.title, "第二篇");

    // A state that cannot be read is there but lists nothing: the answers are waited for.
    const auto broken = readXiaohongshuProfileState(profileSource("{\"user\": oops}"));
    ASSERT_TRUE(broken);
    EXPECT_FALSE(broken->readable);
    // Without the first tab's query the page may have more.
    const auto flat = readXiaohongshuProfileState(
        profileSource(R"({"user":{"notes":[{"id":"6601f","noteCard":{}}]}})"));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->items.size(), 1u);
    EXPECT_TRUE(flat->hasMore);
}

TEST(SiteListing, ReadsKuaishouProfileAnswersWithTheirTimesAndEnd)
{
    const ListAnswer answer = readKuaishouListAnswer(
        R"({"data":{"visionProfilePhotoList":{"result":1,"pcursor":"1.7e12","feeds":[)"
        R"({"type":1,"author":{"id":"3xu","name":"快手号"},"photo":{"id":"3xa","caption":"猫",)"
        R"("timestamp":1717416000000,"profileUserTopPhoto":true}},)"
        R"({"photo":{"id":"3xb","timestamp":"1717329600000"}},{"photo":{"id":"a/b"}},{"type":1}]}}})");
    ASSERT_TRUE(answer.readable);
    EXPECT_TRUE(answer.hasMore);
    EXPECT_EQ(answer.name, "快手号");
    ASSERT_EQ(answer.items.size(), 2u);
    EXPECT_EQ(answer.items[0].item.link, "https://www.kuaishou.com/short-video/3xa");
    EXPECT_EQ(answer.items[0].publishTime, 1717416000); // from milliseconds
    EXPECT_TRUE(answer.items[0].pinned);
    EXPECT_EQ(answer.items[1].publishTime, 1717329600);
    EXPECT_FALSE(answer.items[1].pinned);

    const ListAnswer last = readKuaishouListAnswer(
        R"({"data":{"visionProfilePhotoList":{"result":1,"pcursor":"no_more","feeds":[]}}})");
    EXPECT_TRUE(last.readable);
    EXPECT_FALSE(last.hasMore);
    EXPECT_FALSE(last.refused);
}

TEST(SiteListing, ReadsBilibiliArchivePagesAndTheirPager)
{
    const ListAnswer first = readBilibiliListAnswer(
        R"({"code":0,"message":"0","data":{"list":{"vlist":[{"bvid":"BV1a","title":"第一",)"
        R"("author":"UP","created":1717416000},{"bvid":"BV1 b"},{"title":"无"}]},)"
        R"("page":{"pn":1,"ps":2,"count":3}}})");
    ASSERT_TRUE(first.readable);
    EXPECT_TRUE(first.hasMore);
    EXPECT_EQ(first.name, "UP");
    ASSERT_EQ(first.items.size(), 1u);
    EXPECT_EQ(first.items[0].item.link, "https://www.bilibili.com/video/BV1a");
    EXPECT_EQ(first.items[0].publishTime, 1717416000);
    const ListAnswer last = readBilibiliListAnswer(
        R"({"code":0,"data":{"list":{"vlist":[{"bvid":"BV1c"}]},"page":{"pn":2,"ps":2,"count":3}}})");
    EXPECT_FALSE(last.hasMore);
}

// Every reader: a text that is no JSON object is no answer (left aside, nothing refused); the
// site's own error codes, an answer without its list, and an empty list that says there is
// more are refusals. None throws.
TEST(SiteListing, MalformedAndDecliningAnswersOfEveryReader)
{
    using Reader = ListAnswer (*)(const std::string&);
    const struct
    {
        const char* site;
        Reader read;
        std::vector<std::string> unreadable;
        std::vector<std::string> refused;
    } cases[] = {
        {"xiaohongshu",
         readXiaohongshuListAnswer,
         {"", "<html>登录</html>", R"({"code":0,"data":{"notes":[)", "[1,2]"},
         {R"({"code":-1,"success":false,"msg":"访问频次异常"})",
          R"({"code":0,"success":false,"data":{"notes":[]}})", R"({"code":0,"data":{}})",
          R"({"code":0,"data":{"notes":{}}})",
          R"({"code":0,"success":true,"data":{"has_more":true,"notes":[]}})"}},
        {"kuaishou",
         readKuaishouListAnswer,
         {"", "null", R"({"data":{"visionProfilePhotoList":)"},
         {R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[],"pcursor":null}}})",
          R"({"errors":[{"message":"bad"}],"data":{"visionProfilePhotoList":null}})",
          R"({"data":{"visionProfilePhotoList":{"result":1,"feeds":{}}}})",
          R"({"data":{"visionProfilePhotoList":{"result":1,"feeds":[],"pcursor":"7"}}})"}},
        {"bilibili",
         readBilibiliListAnswer,
         {"", "{}x", std::string(600, '[')},
         {R"({"code":-352,"message":"风控校验失败"})", R"({"code":-799,"data":null})",
          R"({"code":0,"data":{"list":{},"page":{"pn":1,"ps":2,"count":3}}})",
          R"({"code":0,"data":{"list":{"vlist":[]}}})",
          R"({"code":0,"data":{"list":{"vlist":[]},"page":{"pn":1,"ps":2,"count":3}}})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        for (const std::string& text : c.unreadable) {
            SCOPED_TRACE(text.substr(0, 60));
            const ListAnswer answer = c.read(text);
            EXPECT_FALSE(answer.readable);
            EXPECT_FALSE(answer.refused);
            EXPECT_TRUE(answer.items.empty());
        }
        for (const std::string& text : c.refused) {
            SCOPED_TRACE(text);
            EXPECT_TRUE(c.read(text).refused);
        }
    }
}

// The profile's state is read before anything more is loaded: its notes come first, then the
// answer the wheel brings; a note named twice is listed once.
TEST(SiteListing, AXiaohongshuProfileListsItsStateThenItsAnswers)
{
    ListPageHost host;
    host.answerOnLoad = false; // the page asks nothing until it is scrolled
    host.pageSource = profileSource(kProfileState);
    host.answers = {kPostedNotes};
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    const ListLink profile{ListKind::XiaohongshuProfile, "xiaohongshu", "6601u", {}};
    const ItemValues listed = runSiteListing(host, profile, "x", options);
    EXPECT_EQ(host.captures.front().first, kXiaohongshuListPattern);
    EXPECT_EQ(linksOf(listed),
              (std::vector<std::string>{"https://www.xiaohongshu.com/explore/6601a",
                                        "https://www.xiaohongshu.com/explore/6601d",
                                        "https://www.xiaohongshu.com/explore/6601b"}));
    EXPECT_EQ(listed.listName, "阿楠旅行"); // the state's name, mended
    EXPECT_EQ(host.scrolls, 1);
    EXPECT_EQ(host.sourceRequests, 1);
    EXPECT_TRUE(listed.listRefusal.empty());

    // The notes carry no publish time: a date takes them all, and says so once.
    ListPageHost dated;
    dated.answerOnLoad = false;
    dated.pageSource = host.pageSource;
    dated.answers = {kPostedNotes};
    options.since = 1717416000;
    EXPECT_EQ(runSiteListing(dated, profile, "x", options).items.size(), 3u);
    EXPECT_EQ(std::count(dated.log.begin(), dated.log.end(), kListUntimed), 1);
}

// A space's pages come one click of its pager's "下一页" apart; --since ends the list at the
// first older video.
TEST(SiteListing, ABilibiliSpaceClicksItsPagerAndStopsAtTheDate)
{
    const auto page = [](int pn, const std::string& videos) {
        return R"({"code":0,"data":{"list":{"vlist":[)" + videos + R"(]},"page":{"pn":)" +
               std::to_string(pn) + R"(,"ps":2,"count":6}}})";
    };
    ListPageHost host;
    host.answers = {page(1, R"({"bvid":"BV1a","created":600},{"bvid":"BV1b","created":500})"),
                    page(2, R"({"bvid":"BV1c","created":400},{"bvid":"BV1d","created":300})"),
                    page(3, R"({"bvid":"BV1e","created":200},{"bvid":"BV1f","created":100})")};
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    options.since = 350;
    const ListLink space{ListKind::BilibiliSpace, "bilibili", "9900", {}};
    const ItemValues listed = runSiteListing(host, space, "x", options);
    EXPECT_EQ(linksOf(listed), (std::vector<std::string>{"https://www.bilibili.com/video/BV1a",
                                                         "https://www.bilibili.com/video/BV1b",
                                                         "https://www.bilibili.com/video/BV1c"}));
    EXPECT_EQ(host.clicks, (std::vector<std::string>{kBilibiliNextPage}));
    EXPECT_EQ(host.scrolls, 0);
    EXPECT_EQ(listed.listName, "9900"); // no answer named the uploader
}

// An answer that cannot be read in the middle of a list is told and passed over: what was
// listed is kept, and a refusal after it still ends the list as a refusal.
TEST(SiteListing, AnUnreadableAnswerLosesNothingListed)
{
    const std::string first =
        R"({"data":{"visionProfilePhotoList":{"result":1,"pcursor":"2","feeds":[)"
        R"({"photo":{"id":"3xa"}},{"photo":{"id":"3xb"}}]}}})";
    ListPageHost host;
    host.answers = {first, "<html>出错了</html>", "429"};
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    const ListLink profile{ListKind::KuaishouProfile, "kuaishou", "3xu", {}};
    const ItemValues listed = runSiteListing(host, profile, "x", options);
    EXPECT_EQ(listed.items.size(), 2u);
    EXPECT_EQ(listed.listRefusal, "列表获取被网站限制，已获取2个作品");
    EXPECT_NE(std::find(host.log.begin(), host.log.end(), kListAnswerUnreadable), host.log.end());

    ListPageHost refused;
    refused.answers = {
        R"({"data":{"visionProfilePhotoList":{"result":2,"feeds":[],"pcursor":null}}})"};
    EXPECT_THROW(runSiteListing(refused, profile, "x", options), PageDataError);
}

TEST(SiteListing, ReadsBilibiliCollectionAndSeriesPages)
{
    const ListAnswer collection = readBilibiliArchivesAnswer(
        R"({"code":0,"data":{"aids":[1],"archives":[{"aid":1,"bvid":"BV1a","title":"第1集",)"
        R"("pubdate":100},{"bvid":"<b>"}],"meta":{"name":"旅行合集","total":3},)"
        R"("page":{"page_num":1,"page_size":2,"total":3}}})");
    ASSERT_TRUE(collection.readable);
    EXPECT_TRUE(collection.hasMore);
    EXPECT_EQ(collection.name, "旅行合集");
    ASSERT_EQ(collection.items.size(), 1u);
    EXPECT_EQ(collection.items[0].item.link, "https://www.bilibili.com/video/BV1a");
    EXPECT_EQ(collection.items[0].publishTime, 100);
    const ListAnswer series = readBilibiliArchivesAnswer(
        R"({"code":0,"data":{"archives":[{"bvid":"BV1c","pubdate":300}],)"
        R"("page":{"num":2,"size":2,"total":3}}})");
    EXPECT_FALSE(series.hasMore);
    EXPECT_EQ(series.name, "");
    EXPECT_TRUE(readBilibiliArchivesAnswer(R"({"code":-404,"message":"啥都木有"})").refused);
    EXPECT_TRUE(readBilibiliArchivesAnswer(R"({"code":0,"data":{"archives":[]}})").refused);
    EXPECT_FALSE(readBilibiliArchivesAnswer("<html>").readable);
}

// A collection or a mix lists its episodes in their order, the oldest first: the date passes
// over the older ones without ending the list; a series, newest first, ends at its first
// older video.
TEST(SiteListing, TheDateEndsOnlyAListOfTheNewestFirst)
{
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    options.since = 150;
    const auto links = [](const ItemValues& listed) { return linksOf(listed).size(); };

    ListPageHost mixPage;
    mixPage.answers = {
        R"({"status_code":0,"has_more":0,"aweme_list":[{"aweme_id":"81","create_time":100},)"
        R"({"aweme_id":"82","create_time":200},{"aweme_id":"83","create_time":300}]})"};
    const ItemValues mix =
        runDouyinListing(mixPage, {ListKind::DouyinMix, "douyin", "7", {}}, "x", options);
    EXPECT_EQ(links(mix), 2u);

    const std::string episodes =
        R"({"code":0,"data":{"archives":[{"bvid":"BV1a","pubdate":100},{"bvid":"BV1b",)"
        R"("pubdate":200}],"meta":{"name":"合集"},"page":{"page_num":1,"page_size":2,"total":2}}})";
    ListPageHost collectionPage;
    collectionPage.answers = {episodes};
    const ListLink collection{ListKind::BilibiliCollection, "bilibili", "99", "9900"};
    EXPECT_EQ(links(runSiteListing(collectionPage, collection, "x", options)), 1u);

    ListPageHost seriesPage;
    seriesPage.answers = {
        R"({"code":0,"data":{"archives":[{"bvid":"BV1b","pubdate":200},{"bvid":"BV1a",)"
        R"("pubdate":100}],"page":{"num":1,"size":2,"total":4}}})"};
    const ListLink series{ListKind::BilibiliSeries, "bilibili", "98", "9900"};
    const ItemValues listed = runSiteListing(seriesPage, series, "x", options);
    EXPECT_EQ(links(listed), 1u);
    EXPECT_TRUE(seriesPage.clicks.empty()); // ended at the older video, with more pages left
    EXPECT_EQ(listed.listName, "98");
}

} // namespace
