#pragma once

// The listing of a list page, the same for every site: the page is opened, the page's own list
// answers are captured as it loads them (and the first items read from the page's state, where
// the site writes them into the page), and the page is made to load more at the page's pace,
// as a person would: by turning the mouse wheel over it, or by clicking its next-page button.
// What is site-specific (the answers' address, how an answer or the state is read, how more is
// loaded) is a ListSource.

#include "resolve/list_links.h"
#include "resolve/site_methods.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace resolve {

// No new item for this long ends the listing.
inline constexpr int kListQuietMs = 10000;
// The mean of the jittered pause between two loads of the page.
inline constexpr int kListPauseMeanMs = 2000;

inline constexpr const char* kListingStatus = "正在获取作品列表：已找到";
inline constexpr const char* kListRefusedLine = "列表获取被网站限制，已获取";
inline constexpr const char* kListBlockedLine = "列表页面转到了网站的验证或登录页面";
// Items whose list gives no publish time are taken whatever the date; told once in the log.
inline constexpr const char* kListUntimed = "列表未给出发布时间，这些作品不按发布日期筛选";
// A list answer (or a page state) that is no list of its kind, told once in the log.
inline constexpr const char* kListAnswerUnreadable = "作品列表应答无法解析，已跳过";

struct ListingOptions
{
    int limit = 0; // most items; 0 for all
    // Only items published at or after this moment (seconds since the epoch); 0 for all. A
    // page lists its items newest first (pinned ones aside): the first older item that is not
    // pinned ends the listing. Items whose list gives no publish time are all taken.
    std::int64_t since = 0;
    // The pause before the next load, in ms; by default jittered around kListPauseMeanMs
    // (1.2 s … 2.8 s).
    std::function<int()> pauseMs;
};

// An item as a list answer names it.
struct ListedItem
{
    LinkItem item;
    std::int64_t publishTime = 0; // seconds since the epoch; 0 when the list does not say
    bool pinned = false;
};

// One list answer (or the page's state) read.
struct ListAnswer
{
    std::vector<ListedItem> items; // in the list's order; entries without an id are left out
    bool hasMore = false;
    std::string name;      // the creator's or the collection's name, when the answer names it
    bool readable = false; // the text is the list answer it should be
    // The site refused to list: an error code of its own, or an empty list that says there is
    // more.
    bool refused = false;
};

struct ListSource
{
    // The request address fragment of the list answers, and a text every one of them holds.
    std::string pattern;
    std::string marker;
    std::function<ListAnswer(const std::string& text)> readAnswer;
    // The items the page's state holds, read from the page source; nothing while the source
    // holds no state (yet). Empty for a page that writes none: the answers are then waited for.
    std::function<std::optional<ListAnswer>(const std::string& source)> readState;
    // Makes the page load more; by default one turn of the wheel (SiteMethodHost::scrollPage).
    std::function<void(SiteMethodHost& host)> loadMore;
    // The list gives its newest items first (a creator's page): the first older item ends it
    // under ListingOptions::since. A collection in its episodes' order is read to its end.
    bool newestFirst = true;
    // The site's own pages that take the list page's place when it will not list without a
    // person: by the page's address (a sign-on page), and by its source (a verification
    // page, looked at once a pause brought nothing new). Either ends the listing as a refusal.
    std::function<bool(const std::string& address)> loginPage;
    std::function<bool(const std::string& source)> verifyPage;
};

// Lists the page at `loadAddress`: an ItemValues whose items are the list's items in its order
// and whose listName names the folder (the list's identifier when no answer names it). The
// status line shows "正在获取作品列表：已找到N个" while it lists. Ends when the site says there
// is no more, at the limit, or when no new item came for kListQuietMs. A refusal (an answer
// the site refused with HTTP 403/429/461, or one of ListAnswer::refused) ends it with
// listRefusal set to kListRefusedLine + N + "个作品", keeping what was listed; with nothing
// listed it throws PageDataError with that line.
ItemValues runListing(SiteMethodHost& host, const ListLink& list, const std::string& loadAddress,
                      const ListSource& source, const ListingOptions& options = {});

// Lists the list a list link stands for: a Douyin creator page or mix (runDouyinListing), a
// Xiaohongshu profile, a Kuaishou profile, a Bilibili space (from its list of uploads),
// collection or series (their sources below).
ItemValues runSiteListing(SiteMethodHost& host, const ListLink& list,
                          const std::string& loadAddress, const ListingOptions& options = {});

// Xiaohongshu: the notes of the profile's state (user.notes, its first tab) and of the
// posted-notes answers (/api/sns/web/v1/user_posted: data.notes[], data.cursor,
// data.has_more). Each note is opened at https://www.xiaohongshu.com/explore/<note_id> with
// the xsec_token the list gives it; its link (what the history knows) is the same without it.
inline constexpr const char* kXiaohongshuListPattern = "/api/sns/web/v1/user_posted";
ListAnswer readXiaohongshuListAnswer(const std::string& text);
std::optional<ListAnswer> readXiaohongshuProfileState(const std::string& pageSource);
std::string xiaohongshuNoteLink(const std::string& noteId);

// Kuaishou: the profile's list answers (the GraphQL visionProfilePhotoList: feeds[],
// pcursor, "no_more" at the end; result 1 when the site answered).
inline constexpr const char* kKuaishouListPattern = "/graphql";
inline constexpr const char* kKuaishouListMarker = "\"visionProfilePhotoList\"";
ListAnswer readKuaishouListAnswer(const std::string& text);
std::string kuaishouVideoLink(const std::string& photoId);

// Bilibili: a space's archive list answers (/x/space/wbi/arc/search: data.list.vlist[] with
// bvid, title, created; data.page with pn, ps, count), one page of the space's pager each; the
// next page is asked by clicking the pager's "下一页".
inline constexpr const char* kBilibiliListPattern = "/x/space/wbi/arc/search";
inline constexpr const char* kBilibiliNextPage = "下一页";
ListAnswer readBilibiliListAnswer(const std::string& text);
// A space's collection (/x/polymer/web-space/seasons_archives_list: data.archives[],
// data.meta.name, data.page with page_num, page_size, total; in its episodes' order) and
// series (/x/series/archives: data.archives[], data.page with num, size, total; newest first;
// its answer names no series, so the folder is named after the series' id), one page of the
// pager each, each video's publish time its pubdate.
inline constexpr const char* kBilibiliCollectionPattern =
    "/x/polymer/web-space/seasons_archives_list";
inline constexpr const char* kBilibiliSeriesPattern = "/x/series/archives";
ListAnswer readBilibiliArchivesAnswer(const std::string& text);
std::string bilibiliVideoLink(const std::string& bvid);

} // namespace resolve
