#include "resolve/site_classification.h"

#include <gtest/gtest.h>

using namespace resolve;

namespace {

struct Case
{
    const char* link;
    const char* key;
    const char* label;
    const char* homePage;
};

const Case kCases[] = {
    // Douyin's short-link host and its web host.
    {"https://v.douyin.com/iRNBho6u/", "douyin", "抖音", "https://www.douyin.com/"},
    {"https://www.douyin.com/video/7301234567890123456", "douyin", "抖音",
     "https://www.douyin.com/"},
    // A first label that merely ends in "douyin", and a link written all in capitals.
    {"https://notdouyin.com/video/1", "", "其它", "https://www.douyin.com/"},
    {"HTTPS://V.DOUYIN.COM/iRNBho6u/", "", "其它", "https://www.douyin.com/"},
    {"https://www.kuaishou.com/short-video/3xabc", "kuaishou", "快手", "https://www.kuaishou.com/"},
    {"https://v.kuaishou.com/Jx1y2z", "kuaishou", "快手", "https://www.kuaishou.com/"},
    {"https://www.xiaohongshu.com/explore/65770a1b000000003c01", "xiaohongshu", "小红书",
     "https://www.xiaohongshu.com/"},
    {"http://xhslink.com/a/AbCdEf", "xiaohongshu", "小红书", "https://www.xhslink.com/"},
    // The later test wins, for the key and the home page alike.
    {"https://www.douyin.com/video/1?from=www.xiaohongshu.com", "xiaohongshu", "小红书",
     "https://www.xiaohongshu.com/"},
    {"https://m.bilibili.com/video/BV1xx411c7mD", "bilibili", "哔哩哔哩",
     "https://www.bilibili.com/"},
    {"https://www.bilibili.com/video/BV1xx411c7mD?p=2", "bilibili", "哔哩哔哩",
     "https://www.bilibili.com/"},
    // Bilibili's domain must follow a dot; the home-page test asks only for "bilibili.".
    {"https://bilibili.com/video/BV1", "", "其它", "https://www.bilibili.com/"},
    // The short links the Bilibili app shares and Douyin's share pages, known by their host.
    {"https://b23.tv/Ab12Cd", "bilibili", "哔哩哔哩", "https://www.bilibili.com/"},
    {"http://b23.tv/Ab12Cd?share_source=copy", "bilibili", "哔哩哔哩", "https://www.bilibili.com/"},
    {"https://www.iesdouyin.com/share/video/7301234567890123456/", "douyin", "抖音",
     "https://www.douyin.com/"},
    // Only those hosts themselves: not a name that merely contains them, not in the query.
    {"https://b23.tv.example.com/Ab12Cd", "", "其它", "https://www.douyin.com/"},
    {"https://notb23.tv/Ab12Cd", "", "其它", "https://www.douyin.com/"},
    {"https://www.example.com/?u=https://b23.tv/Ab12Cd", "", "其它", "https://www.douyin.com/"},
    {"https://www.iesdouyin.com.example.com/share/video/1/", "", "其它", "https://www.douyin.com/"},
    // A link the substring tests classify keeps its site.
    {"https://www.kuaishou.com/short-video/3x?from=https://b23.tv/x", "kuaishou", "快手",
     "https://www.kuaishou.com/"},
    // Host names in capitals, as typed or copied: the host is the site's like any other; the
    // rest of the link keeps its letters.
    {"https://WWW.BILIBILI.COM/video/BV1xx411c7mD", "bilibili", "哔哩哔哩",
     "https://www.bilibili.com/"},
    {"https://V.Douyin.Com/iRNBho6u/", "douyin", "抖音", "https://www.douyin.com/"},
    {"http://XHSLINK.COM/a/AbCdEf", "xiaohongshu", "小红书", "https://www.xhslink.com/"},
    {"https://WWW.KUAISHOU.COM:443/short-video/3xabc", "kuaishou", "快手",
     "https://www.kuaishou.com/"},
    {"https://B23.TV/Ab12Cd", "bilibili", "哔哩哔哩", "https://www.bilibili.com/"},
    {"https://www.example.com/x.DOUYIN.y", "", "其它", "https://www.douyin.com/"},
    {"https://www.example.com/?u=WWW.XIAOHONGSHU.COM", "", "其它", "https://www.douyin.com/"},
    {"", "", "其它", "https://www.douyin.com/"},
};

TEST(SiteClassification, KeyLabelAndHomePageOfLinks)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.link);
        const std::string key = SiteKeyOf(c.link);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(SiteLabelOf(key), c.label);
        EXPECT_EQ(SiteHomePage(c.link), c.homePage);
    }
}

TEST(SiteClassification, KeysAreTheMemberNamesInOrder)
{
    const struct
    {
        TMyStrSel site;
        const char* key;
        int value;
    } members[] = {{TMyStrSel::douyin, "douyin", 0},
                   {TMyStrSel::kuaishou, "kuaishou", 1},
                   {TMyStrSel::xiaohongshu, "xiaohongshu", 2},
                   {TMyStrSel::bilibili, "bilibili", 3}};
    for (const auto& m : members) {
        EXPECT_EQ(static_cast<int>(m.site), m.value);
        EXPECT_EQ(siteKeyText(m.site), m.key);
        EXPECT_EQ(siteOfKey(m.key), m.site);
    }
    for (const char* other : {"", "Douyin", "douyin ", "other"}) {
        EXPECT_FALSE(siteOfKey(other).has_value()) << other;
        EXPECT_EQ(SiteLabelOf(other), "其它") << other;
    }
}

} // namespace
