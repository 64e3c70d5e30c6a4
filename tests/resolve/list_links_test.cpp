#include "resolve/list_links.h"
#include "resolve/site_classification.h"

#include <gtest/gtest.h>

using namespace resolve;

namespace {

struct ListCase
{
    const char* link;
    const char* kind; // listKindText, or "" for a link that is no list
    const char* id;
    const char* owner;
};

const ListCase kCases[] = {
    // Douyin: a creator page and a collection (mix), in any letter case of host and path.
    {"https://www.douyin.com/user/MS4wLjABAAAA-x_Y", "douyin_creator", "MS4wLjABAAAA-x_Y", ""},
    {"https://www.douyin.com/user/MS4wLjABAAAA?from_tab_name=main", "douyin_creator",
     "MS4wLjABAAAA", ""},
    {"https://www.douyin.com/user/MS4wLjABAAAA/", "douyin_creator", "MS4wLjABAAAA", ""},
    {"https://WWW.DOUYIN.COM/USER/MS4wLjABAAAA", "douyin_creator", "MS4wLjABAAAA", ""},
    {"https://www.douyin.com/collection/7301234567890123456", "douyin_mix", "7301234567890123456",
     ""},
    {"https://www.Douyin.com/Collection/7301234567890123456?previous_page=app", "douyin_mix",
     "7301234567890123456", ""},
    // Xiaohongshu, Kuaishou.
    {"https://www.xiaohongshu.com/user/profile/5e8f1a2b000000000100abcd", "xiaohongshu_profile",
     "5e8f1a2b000000000100abcd", ""},
    {"https://WWW.XIAOHONGSHU.COM/User/Profile/5e8f1a2b000000000100abcd?xsec_token=AB",
     "xiaohongshu_profile", "5e8f1a2b000000000100abcd", ""},
    {"https://www.kuaishou.com/profile/3xabcdefg123", "kuaishou_profile", "3xabcdefg123", ""},
    {"https://www.KuaiShou.com/PROFILE/3xabcdefg123#top", "kuaishou_profile", "3xabcdefg123", ""},
    // Bilibili: a space, its video list, its collections and series.
    {"https://space.bilibili.com/123456", "bilibili_space", "123456", ""},
    {"https://space.bilibili.com/123456/", "bilibili_space", "123456", ""},
    {"https://space.bilibili.com/123456/video", "bilibili_space", "123456", ""},
    {"https://SPACE.BILIBILI.COM/123456/Upload/Video?tid=0", "bilibili_space", "123456", ""},
    {"https://space.bilibili.com/123456/channel/collectiondetail?sid=789", "bilibili_collection",
     "789", "123456"},
    {"https://space.bilibili.com/123456/channel/seriesdetail?sid=790&ctype=0", "bilibili_series",
     "790", "123456"},
    {"https://space.bilibili.com/123456/lists/789?type=season", "bilibili_collection", "789",
     "123456"},
    {"https://space.bilibili.com/123456/lists/790?type=SERIES", "bilibili_series", "790", "123456"},
    // Item links stay item links.
    {"https://www.douyin.com/video/7301234567890123456", "", "", ""},
    {"https://www.douyin.com/note/7301234567890123456", "", "", ""},
    {"https://www.douyin.com/user/MS4wLjABAAAA?modal_id=7301234567890123456", "", "", ""},
    {"https://v.douyin.com/iRNBho6u/", "", "", ""},
    {"https://www.iesdouyin.com/share/video/7301234567890123456/", "", "", ""},
    {"https://www.xiaohongshu.com/explore/65770a1b000000003c01", "", "", ""},
    {"https://www.xiaohongshu.com/discovery/item/65770a1b000000003c01", "", "", ""},
    {"http://xhslink.com/a/AbCdEf", "", "", ""},
    {"https://www.kuaishou.com/short-video/3xabc", "", "", ""},
    {"https://v.kuaishou.com/Jx1y2z", "", "", ""},
    {"https://www.bilibili.com/video/BV1xx411c7mD?p=2", "", "", ""},
    {"https://m.bilibili.com/video/BV1xx411c7mD", "", "", ""},
    {"https://b23.tv/Ab12Cd", "", "", ""},
    // Not the pages themselves: a deeper path, a missing or odd identifier, another host, a
    // link named in a query, a link of no supported scheme.
    {"https://www.douyin.com/user/", "", "", ""},
    {"https://www.douyin.com/user/self", "", "", ""},
    {"https://www.douyin.com/user/MS4w/video", "", "", ""},
    {"https://www.douyin.com/collection/abc", "", "", ""},
    {"https://www.notdouyin.com/user/MS4wLjABAAAA", "", "", ""},
    {"https://douyin.com/user/MS4wLjABAAAA", "", "", ""},
    {"https://www.example.com/?u=https://www.douyin.com/user/MS4w", "", "", ""},
    {"https://space.bilibili.com/abc", "", "", ""},
    {"https://space.bilibili.com/123456/favlist", "", "", ""},
    {"https://space.bilibili.com/123456/channel/collectiondetail", "", "", ""},
    {"https://www.bilibili.com/123456", "", "", ""},
    {"https://www.xiaohongshu.com/user/profile/", "", "", ""},
    {"https://www.kuaishou.com/profile/", "", "", ""},
    {"HTTPS://WWW.DOUYIN.COM/USER/MS4wLjABAAAA", "", "", ""},
    {"ftp://www.douyin.com/user/MS4wLjABAAAA", "", "", ""},
    {"", "", "", ""},
};

TEST(ListLinks, RecognisesListsApartFromItems)
{
    for (const ListCase& c : kCases) {
        SCOPED_TRACE(c.link);
        const auto list = listLinkOf(c.link);
        if (std::string(c.kind).empty()) {
            EXPECT_FALSE(list.has_value());
            continue;
        }
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(listKindText(list->kind), c.kind);
        EXPECT_EQ(list->id, c.id);
        EXPECT_EQ(list->owner, c.owner);
        // Every list link belongs to its site as SiteKeyOf says.
        EXPECT_EQ(list->site, SiteKeyOf(c.link));
    }
}

} // namespace
