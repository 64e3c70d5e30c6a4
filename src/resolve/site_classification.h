#pragma once

// Which supported site a link belongs to, and the page sent as referer for its media.
// All tests are case-sensitive substring tests on the whole link, whose host is read in lower
// case when the link begins with "http://" or "https://".

#include <optional>
#include <string>
#include <string_view>

// The sites' own public domains: the one place the classification, the referer pages and
// the capture pattern of the Douyin detail service are built from.
struct SiteDomainSet
{
    std::string_view douyin;
    std::string_view kuaishou;
    std::string_view xiaohongshu;
    std::string_view bilibili;
    std::string_view xhslink;   // Xiaohongshu's short-link domain
    std::string_view b23;       // Bilibili's short-link host, shared by its app
    std::string_view iesdouyin; // the domain of Douyin's share pages
};

inline constexpr SiteDomainSet SiteDomains{"douyin.com",   "kuaishou.com", "xiaohongshu.com",
                                           "bilibili.com", "xhslink.com",  "b23.tv",
                                           "iesdouyin.com"};

// The site keys; the key text of a member is its name.
enum class TMyStrSel
{
    douyin = 0,
    kuaishou = 1,
    xiaohongshu = 2,
    bilibili = 3,
};

namespace resolve {

std::string siteKeyText(TMyStrSel site);
// The member whose name is `key`; nothing for the empty key or any other text.
std::optional<TMyStrSel> siteOfKey(const std::string& key);

} // namespace resolve

// "douyin", "kuaishou", "xiaohongshu", "bilibili", or empty for a link of no supported site.
// A link the substring tests leave without a site is still known by its host when that is
// Bilibili's short-link host or a share-page host of Douyin.
std::string SiteKeyOf(const std::string& link);
// "抖音", "快手", "小红书", "哔哩哔哩"; "其它" for anything else.
std::string SiteLabelOf(const std::string& key);
// The referer for the link's media; Douyin's home page unless another site's label matches
// (or the link is a Bilibili short link).
std::string SiteHomePage(const std::string& link);
