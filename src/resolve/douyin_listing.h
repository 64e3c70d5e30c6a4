#pragma once

// The listing of a Douyin creator page or mix: the page is opened, the page's own list
// answers (/aweme/v1/web/aweme/post/, /aweme/v1/web/mix/aweme/) are captured as it loads
// them, and the page is made to load more by turning the mouse wheel over it at the page's
// pace. Every entry of aweme_list carries the post's whole record, read by the same reader as
// the detail answer: the items are saved from it without their pages.

#include "resolve/listing.h"

#include <string>
#include <vector>

namespace resolve {

// The request address fragments of the two list answers, and the text every one holds.
inline constexpr const char* kDouyinPostListPattern = "/aweme/v1/web/aweme/post/";
inline constexpr const char* kDouyinMixListPattern = "/aweme/v1/web/mix/aweme/";
// Every answer is taken, a refusal's too (it names no aweme_list).
inline constexpr const char* kDouyinListMarker = "\"status_code\"";

// One list answer read: its posts (each a whole record), whether the site has more, and the
// list's name (the creator's nickname, the mix's name) when an entry names it.
struct DouyinListAnswer
{
    std::vector<ItemValues> posts; // videoid set on each; entries without one are left out
    bool hasMore = false;
    std::string name;
    bool readable = false; // the text is a JSON object with an aweme_list array
    // The site refused to list: a status_code other than 0, no aweme_list, or an empty
    // aweme_list while has_more says there is more.
    bool refused = false;
};
DouyinListAnswer readDouyinListAnswer(const std::string& text, ListKind kind,
                                      VideoQuality quality = VideoQuality::Best);

// The link of a post on the site: https://www.douyin.com/video/<id> (an image post's too, as
// the history knows it).
std::string douyinPostLink(const std::string& id);

// Lists the page at `loadAddress` as runListing does, turning the wheel for more: the items
// are the posts in the list's order, each with its record. An answer says has_more 0 at the
// end; one of DouyinListAnswer::refused is a refusal.
ItemValues runDouyinListing(SiteMethodHost& host, const ListLink& list,
                            const std::string& loadAddress, const ListingOptions& options = {});

// The pages the site shows in place of a list it will not give without a person: its login
// page (the page moved to its sign-on host, sso.douyin.com) and its verification page (the
// slider puzzle, served in place of the page, titled "验证码中间页"). A list page that becomes
// one of them ends the listing as a refusal.
inline constexpr const char* kDouyinVerifyTitle = "验证码中间页";
bool isDouyinLoginPage(const std::string& address);
bool isDouyinVerifyPage(const std::string& pageSource);

} // namespace resolve
