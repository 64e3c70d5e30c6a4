#pragma once

// The demo sites' list pages of Xiaohongshu, Kuaishou and Bilibili, served by the page server
// of DemoSites beside its item pages:
//   www.xiaohongshu.com/user/profile/<kDemoXhsUserId>   a profile whose state holds its first
//       notes (user.notes, user.noteQueries with the cursor) and whose script asks
//       /api/sns/web/v1/user_posted for the rest when the wheel turns over it. Every load of
//       the profile hands out xsec_tokens of its own; the page of one of its notes
//       (www.xiaohongshu.com/explore/<id>) is shown only with a token the profile gave.
//   www.kuaishou.com/profile/<id>   a profile whose script posts the GraphQL
//       visionProfilePhotoList to /graphql when it loads and again at a turn of the wheel,
//       until the answer's pcursor is "no_more"; the photos' pages are the demo's
//       short-video pages.
//   space.bilibili.com/<kDemoSpaceMid>[/video | /upload/video]   a space's uploads, one page
//       of its pager at a time from /x/space/wbi/arc/search; its "下一页" button shows the next
//       page, and answers a real click only (no script's). A collection of the space below.

#include <cstdint>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

class DemoSites;

inline constexpr const char* kDemoXhsUserId = "6601000000000000000000a1";
inline constexpr const char* kDemoXhsCreatorName = "演示博主";
// The profile's notes in its order: the first kDemoXhsStateNotes in its state, the rest in
// its one posted-notes answer.
std::vector<std::string> DemoXhsNotes();
inline constexpr int kDemoXhsStateNotes = 2;

inline constexpr const char* kDemoKuaishouUserId = "3xlistuser01";
// The same creator's profile whose second list answer the site declines (result 2).
inline constexpr const char* kDemoKuaishouRefusingUserId = "3xlistrefuse";
inline constexpr const char* kDemoKuaishouCreatorName = "演示快手号";
// The photos of list answer n (1, 2), and all of them in order; each was published
// (its timestamp) at noon UTC, the newest on 3 June 2024, one day earlier for each after it.
std::vector<std::string> DemoKuaishouPage(int n);
std::vector<std::string> DemoKuaishouPhotos();
inline constexpr int kDemoKuaishouPages = 2;

inline constexpr const char* kDemoSpaceMid = "9900001";
inline constexpr const char* kDemoSpaceName = "演示UP主";
// The videos of page n (1, 2) of the space's pager, and all of them in order, the newest
// (created at noon UTC on 3 June 2024) first, one day apart.
std::vector<std::string> DemoSpacePage(int n);
std::vector<std::string> DemoSpaceVideos();
inline constexpr int kDemoSpacePages = 2;
// A collection of the space, space.bilibili.com/<kDemoSpaceMid>/lists/<kDemoCollectionId>
// (?type=season), on the same pager from /x/polymer/web-space/seasons_archives_list: its
// videos in their episodes' order, the oldest first, the last published on 3 June 2024, one
// day apart.
inline constexpr const char* kDemoCollectionId = "990101";
inline constexpr const char* kDemoCollectionName = "演示合集";
std::vector<std::string> DemoCollectionVideos();

// The host names the browser is to map onto the page server besides the item sites'.
inline constexpr const char* kDemoListHosts[] = {"space.bilibili.com"};

// Registers the list pages and answers on the page server; before its other handlers.
void ServeDemoLists(httplib::Server& server, DemoSites& sites);

} // namespace testsupport
