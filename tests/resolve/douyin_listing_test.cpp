#include "resolve/douyin_listing.h"

#include "fixtures.h"
#include "list_page_host.h"

#include <gtest/gtest.h>

#include <deque>

using namespace resolve;

namespace {

const ListLink kCreator{ListKind::DouyinCreator, "douyin", "MS4wLjABAAAAdemo", {}};

TEST(DouyinListing, ReadsEveryPostOfAnAnswerAsItsWholeRecord)
{
    const DouyinListAnswer answer =
        readDouyinListAnswer(ResolveFixture("douyin_post_list_1.json"), ListKind::DouyinCreator);
    ASSERT_TRUE(answer.readable);
    EXPECT_TRUE(answer.hasMore);
    EXPECT_EQ(answer.name, "小鹿同学");
    ASSERT_EQ(answer.posts.size(), 2u);
    // The same values the detail answer of each post gives.
    EXPECT_EQ(answer.posts[0].videoid, "7301234567890123456");
    EXPECT_EQ(answer.posts[0].title, "海边日落"); // cut at its first tag, as every title
    EXPECT_FALSE(answer.posts[0].videourl.empty());
    EXPECT_FALSE(answer.posts[0].musicurl.empty());
    EXPECT_FALSE(answer.posts[0].coverurl.empty());
    // The image post: its pictures, no video.
    EXPECT_EQ(answer.posts[1].videoid, "7302000000000000001");
    EXPECT_TRUE(answer.posts[1].videourl.empty());
    EXPECT_FALSE(answer.posts[1].pictures.empty());

    const DouyinListAnswer last =
        readDouyinListAnswer(ResolveFixture("douyin_post_list_2.json"), ListKind::DouyinCreator);
    EXPECT_FALSE(last.hasMore);
    ASSERT_EQ(last.posts.size(), 1u);
}

TEST(DouyinListing, NamesAMixAfterItsCollectionAndReadsOddAnswers)
{
    const DouyinListAnswer mix = readDouyinListAnswer(
        R"({"status_code":0,"cursor":10,"has_more":false,"aweme_list":[{"aweme_id":"73","desc":"第1集",)"
        R"("author":{"nickname":"作者"},"mix_info":{"mix_id":"7","mix_name":"旅行/合集"}},)"
        R"({"desc":"no id"},5]})",
        ListKind::DouyinMix);
    ASSERT_TRUE(mix.readable);
    EXPECT_FALSE(mix.hasMore);
    EXPECT_EQ(mix.name, "旅行/合集");
    ASSERT_EQ(mix.posts.size(), 1u);
    EXPECT_EQ(mix.posts[0].videoid, "73");

    EXPECT_FALSE(readDouyinListAnswer("not json", ListKind::DouyinCreator).readable);
    EXPECT_FALSE(readDouyinListAnswer(R"({"status_code":0})", ListKind::DouyinCreator).readable);
    const DouyinListAnswer empty = readDouyinListAnswer(
        R"({"status_code":0,"has_more":0,"aweme_list":null})", ListKind::DouyinCreator);
    EXPECT_TRUE(empty.readable);
    EXPECT_TRUE(empty.posts.empty());
}

TEST(DouyinListing, ScrollsUntilTheSiteHasNoMore)
{
    ListPageHost host;
    host.answers = {ResolveFixture("douyin_post_list_1.json"),
                    ResolveFixture("douyin_post_list_2.json")};
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    const ItemValues listed =
        runDouyinListing(host, kCreator, "https://www.douyin.com/user/x", options);
    ASSERT_EQ(host.captures.front().first, kDouyinPostListPattern);
    EXPECT_EQ(host.captures.back().first, ""); // disarmed at the end
    ASSERT_EQ(listed.items.size(), 3u);
    EXPECT_EQ(listed.items[0].link, "https://www.douyin.com/video/7301234567890123456");
    EXPECT_EQ(listed.items[1].link, "https://www.douyin.com/video/7302000000000000001");
    EXPECT_EQ(listed.items[2].link, "https://www.douyin.com/video/7301234567890123999");
    for (const LinkItem& item : listed.items) {
        ASSERT_TRUE(item.record);
        EXPECT_EQ(item.title, item.record->title);
    }
    EXPECT_EQ(listed.listName, "小鹿同学");
    EXPECT_EQ(host.scrolls, 1);
    EXPECT_EQ(host.status.front(), "正在获取作品列表：已找到0个");
    EXPECT_EQ(host.status.back(), "正在获取作品列表：已找到3个");
    // The second answer came right after the wheel turned: the listing ends with it.
    EXPECT_LT(host.now, 2000 + 300 + 100);
}

TEST(DouyinListing, AMixIsListedFromItsOwnAnswersAndNamedAfterIt)
{
    ListPageHost host;
    host.answers = {
        R"({"status_code":0,"cursor":1,"has_more":0,"aweme_list":[{"aweme_id":"81","desc":"第1集",)"
        R"("mix_info":{"mix_id":"7","mix_name":"旅行/合集"},"video":{"play_addr":)"
        R"({"url_list":["https://v.example/81.mp4"]}}}]})"};
    const ListLink mix{ListKind::DouyinMix, "douyin", "7301", {}};
    const ItemValues listed = runDouyinListing(host, mix, "x");
    EXPECT_EQ(host.captures.front().first, kDouyinMixListPattern);
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_EQ(listed.items[0].record->videourl, "https://v.example/81.mp4");
    EXPECT_EQ(listed.listName, "旅行合集"); // mended like every name
}

// Posts are listed newest first: one published before the date is left out, and the first
// such one that is not pinned ends the listing.
TEST(DouyinListing, OnlyPostsOfTheDateOrLaterAndTheFirstOlderOneEndsIt)
{
    const auto post = [](const char* id, int time, bool top) {
        return std::string(R"({"aweme_id":")") + id + R"(","desc":"p","create_time":)" +
               std::to_string(time) + R"(,"is_top":)" + (top ? "1" : "0") + "}";
    };
    ListPageHost host;
    host.answers = {R"({"status_code":0,"has_more":1,"aweme_list":[)" + post("1", 100, true) + "," +
                        post("2", 500, false) + "," + post("3", 400, false) + "]}",
                    R"({"status_code":0,"has_more":1,"aweme_list":[)" + post("4", 300, false) +
                        "," + post("5", 200, false) + "]}",
                    R"({"status_code":0,"has_more":0,"aweme_list":[)" + post("6", 100, false) +
                        "]}"};
    ListingOptions options;
    options.since = 300;
    options.pauseMs = [] { return 2000; };
    const ItemValues listed = runDouyinListing(host, kCreator, "x", options);
    std::vector<std::string> ids;
    for (const LinkItem& item : listed.items)
        ids.push_back(item.record->videoid);
    // The old pinned post is passed over without ending the list; post 5 ends it.
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4"}));
    EXPECT_EQ(host.scrolls, 1);
    EXPECT_EQ(listed.items[0].record->publishTime, 500);
}

TEST(DouyinListing, StopsAtTheLimit)
{
    ListPageHost host;
    host.answers = {ResolveFixture("douyin_post_list_1.json"),
                    ResolveFixture("douyin_post_list_2.json")};
    ListingOptions options;
    options.limit = 1;
    options.pauseMs = [] { return 2000; };
    const ItemValues listed = runDouyinListing(host, kCreator, "x", options);
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_EQ(host.scrolls, 0);
}

TEST(DouyinListing, StopsWhenNoNewItemCameForTenSeconds)
{
    // The page says there is more but never loads it; the same answer again brings nothing.
    ListPageHost host;
    host.answers = {ResolveFixture("douyin_post_list_1.json")};
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    const ItemValues listed = runDouyinListing(host, kCreator, "x", options);
    EXPECT_EQ(listed.items.size(), 2u);
    EXPECT_GE(host.now, kListQuietMs);
    EXPECT_LE(host.now, kListQuietMs + 2000 + 300);
    // A page that never answers is named after its identifier.
    ListPageHost silent;
    const ItemValues none = runDouyinListing(silent, kCreator, "x", options);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.listName, "MS4wLjABAAAAdemo");
}

// A refusal in the middle of a list ends it with what was listed; at its start it fails the
// list.
TEST(DouyinListing, ARefusalStopsTheListingAndKeepsWhatWasListed)
{
    const std::string first = ResolveFixture("douyin_post_list_1.json");
    const struct
    {
        const char* what;
        std::deque<std::string> answers;
    } cases[] = {
        {"HTTP 429", {first, "429"}},
        {"a status code of its own", {first, R"({"status_code":2483,"status_msg":"请求太频繁"})"}},
        {"an empty list that says there is more",
         {first, R"({"status_code":0,"has_more":1,"max_cursor":0,"aweme_list":[]})"}},
    };
    ListingOptions options;
    options.pauseMs = [] { return 2000; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListPageHost host;
        host.answers = c.answers;
        const ItemValues listed = runDouyinListing(host, kCreator, "x", options);
        EXPECT_EQ(listed.items.size(), 2u);
        EXPECT_EQ(listed.listRefusal, "列表获取被网站限制，已获取2个作品");
        EXPECT_EQ(host.log.back(), listed.listRefusal);
        EXPECT_LT(host.now, 2000 + 300 + 100); // at once, not after the quiet time

        ListPageHost refusedAtOnce;
        refusedAtOnce.answers = {c.answers.back()};
        EXPECT_THROW(runDouyinListing(refusedAtOnce, kCreator, "x", options), PageDataError);
    }
}

TEST(DouyinListing, TellsTheSitesLoginAndVerificationPages)
{
    EXPECT_TRUE(isDouyinLoginPage("https://sso.douyin.com/login/?service=x"));
    EXPECT_TRUE(isDouyinLoginPage("https://SSO.douyin.com"));
    EXPECT_FALSE(isDouyinLoginPage("https://www.douyin.com/user/sso.douyin.com"));
    EXPECT_FALSE(isDouyinLoginPage("https://sso.douyin.com.example/"));
    EXPECT_FALSE(isDouyinLoginPage(""));
    EXPECT_TRUE(isDouyinVerifyPage("<html><head><title>验证码中间页</title></head></html>"));
    EXPECT_TRUE(isDouyinVerifyPage("<title>\n  验证码中间页\n</title>"));
    // Only the page's own title: a post or a script naming it is no verification page.
    EXPECT_FALSE(isDouyinVerifyPage("<title>验证码中间页怎么过 - 抖音</title>"));
    EXPECT_FALSE(isDouyinVerifyPage("<title>作品</title><p>验证码中间页</p>"));
}

// A list page that turns into the site's login or verification page ends the listing as a
// refusal, keeping what was listed, as soon as the page shows it: not after the quiet time.
TEST(DouyinListing, APageThatBecomesTheLoginOrVerificationPageStopsIt)
{
    for (const char* page : {"verify", "login"}) {
        SCOPED_TRACE(page);
        ListPageHost host;
        host.answers = {ResolveFixture("douyin_post_list_1.json"), page};
        ListingOptions options;
        options.pauseMs = [] { return 2000; };
        const ItemValues listed = runDouyinListing(host, kCreator, "x", options);
        EXPECT_EQ(listed.items.size(), 2u);
        EXPECT_EQ(listed.listRefusal, "列表获取被网站限制，已获取2个作品");
        EXPECT_LT(host.now, 3 * 2000 + 300);
    }
    // A page that is the verification page from the start fails the list.
    ListPageHost host;
    host.answers = {"verify"};
    EXPECT_THROW(runDouyinListing(host, kCreator, "x"), PageDataError);
    EXPECT_LT(host.now, 3 * 2800);
    // A list that goes on asks for no source: only a pause without news does.
    ListPageHost going;
    going.answers = {ResolveFixture("douyin_post_list_1.json"),
                     ResolveFixture("douyin_post_list_2.json")};
    runDouyinListing(going, kCreator, "x");
    EXPECT_EQ(going.sourceRequests, 0);
}

TEST(DouyinListing, PausesAreJitteredAroundTwoSeconds)
{
    // Without a page that answers, the listing turns the wheel once per pause until the quiet
    // rule ends it: about 10 s / 2 s turns.
    ListPageHost host;
    runDouyinListing(host, kCreator, "x");
    EXPECT_GE(host.scrolls, 3);
    EXPECT_LE(host.scrolls, 8);
}

} // namespace
