#pragma once

// Links that stand for a list of items (a creator's page, a collection), recognised by their
// host and path apart from the links of single items. Host and path are matched without
// regard to letter case; the list's identifier keeps its letters. A link of a single item
// never counts as a list: each keeps its classification by SiteKeyOf.

#include <optional>
#include <string>

namespace resolve {

enum class ListKind
{
    DouyinCreator,      // https://www.douyin.com/user/<sec_uid>
    DouyinMix,          // https://www.douyin.com/collection/<id>
    XiaohongshuProfile, // https://www.xiaohongshu.com/user/profile/<id>
    KuaishouProfile,    // https://www.kuaishou.com/profile/<id>
    BilibiliSpace,      // https://space.bilibili.com/<mid>[/video | /upload/video]
    BilibiliCollection, // a space's collection: /<mid>/channel/collectiondetail?sid=<id>,
                        // /<mid>/lists/<id>?type=season
    BilibiliSeries,     // a space's series: /<mid>/channel/seriesdetail?sid=<id>,
                        // /<mid>/lists/<id>?type=series
};

struct ListLink
{
    ListKind kind = ListKind::DouyinCreator;
    std::string site;  // the site key, as SiteKeyOf names it
    std::string id;    // the creator's or the collection's identifier, as the link writes it
    std::string owner; // Bilibili's collections and series: the space's mid; else empty
};

// The list the link stands for; nothing for the link of an item or of no supported site.
// A Douyin creator page that opens one of its videos (a modal_id in its query) is that
// video's link.
std::optional<ListLink> listLinkOf(const std::string& link);

// "douyin_creator", "douyin_mix", "xiaohongshu_profile", "kuaishou_profile",
// "bilibili_space", "bilibili_collection", "bilibili_series".
std::string listKindText(ListKind kind);

} // namespace resolve
