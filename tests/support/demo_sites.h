#pragma once

// Local stand-ins for the four video sites and their media hosts, for the end-to-end tests,
// the batch benchmark and the offline demo. One HTTPS server answers as www.douyin.com,
// www.kuaishou.com, www.xiaohongshu.com, www.bilibili.com and their short-link hosts (the
// browser maps those names onto it); two media servers on 127.0.0.1 serve the files over
// HTTP and over HTTPS with a generated CA the program is told to trust.
//
// Pages, by host:
//   www.douyin.com/video/<id>         share page; its script asks the detail service after
//                                     a short delay; the answer comes gzip-compressed
//   www.douyin.com/aweme/v1/web/aweme/detail/?aweme_id=<id>
//   www.kuaishou.com/short-video/<id> an empty shell whose script renders the video element
//   www.xiaohongshu.com/explore/<id>  server-rendered note with og:video and initial state
//   www.bilibili.com/video/<bv>       page with its playback-info script and og:image
//   v.douyin.com/<id>/, v.kuaishou.com/<id>, xhslink.com/<id>   redirects to the pages above,
//                                     over HTTPS and (from a server of their own) plain HTTP
//   b23.tv/<bv>                       redirects to www.bilibili.com/video/<bv>
//   www.iesdouyin.com/share/video/<id>/   redirects to www.douyin.com/video/<id>
//   www.douyin.com/user/<kDemoCreatorSecUid>   a creator page that lists as it is scrolled
//                                     (and the other creator pages below)
//   www.douyin.com/collection/<kDemoMixId>     a mix that lists as it is scrolled
//   sso.douyin.com/login/             the site's login page
// Media are served with the type their name suggests (image/webp, image/jpeg, video/mp4 …), as a
// filler that opens with the first bytes of that type unless other bytes are set;
// Bilibili's streams are real separate picture and sound streams (MakeDashStreams).
// The Douyin id kNoDetailId names a page that never asks the detail service; media whose
// name contains "gone" (items with such an id) answer 404, those with "forbidden" 403; a Kuaishou
// id beginning with "blob" renders a player with a blob address and no poster; one beginning with
// "popup" is covered by a link that opens the page of 3xdemo02 in a new window. The media of a
// Xiaohongshu id beginning with "closed" are on a loopback port nothing listens on; media whose
// name contains "drip" come one byte every 5 s, and the connection breaks after four; media whose
// name contains "signed" answer 403 unless the query is exactly its sign and t. The Douyin
// page of kEndlessRedirectId redirects to itself (with the next "hop" in its query) for ever.
// A Kuaishou id beginning with "refused" is answered with 429: the site refusing a client that
// asks too often.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

inline constexpr const char* kNoDetailId = "7309999999999999999";
// A Douyin image post of three pictures, the first a live photo with its clip.
inline constexpr const char* kImagePostId = "7302000000000000001";
// A Douyin video whose first play address answers 403; the second one works.
inline constexpr const char* kRefusedFirstId = "7303000000000000001";
// A Douyin video whose secure address names the plain media port: TLS fails, http works.
inline constexpr const char* kPlainVideoId = "7304000000000000001";
// A Douyin video whose cover drips (see below): its video and audio track come at once.
inline constexpr const char* kDrippingCoverId = "7307000000000000001";
// A Xiaohongshu image note of three pictures, the first a live photo.
inline constexpr const char* kXiaohongshuImageNoteId = "65780c2d000000001b03";
// Xiaohongshu notes as the site writes them in 2025. A video note with an empty title, named by
// og:title; its og:video address is signed (sign and t), and its media host refuses the file
// for any other query; its og:image is a WebP picture.
inline constexpr const char* kXiaohongshuSignedNoteId = "65f1c3a2000000001203e0b5";
// An image note of two pictures without title or og:title, named by the first line of its
// text, whose state holds `new Map([])`, `undefined`, `NaN` and trailing commas.
inline constexpr const char* kXiaohongshuScriptStateId = "65f1d4b3000000001301a2c6";
// A video note whose state cannot be read even as a script.
inline constexpr const char* kXiaohongshuBrokenStateId = "65f1e5c4000000001402b3d7";
// A Bilibili video whose two streams are no media: they cannot be joined.
inline constexpr const char* kBrokenStreamsId = "BV1broken0001";
// A Bilibili video of the old form in three FLV segments (BilibiliSegmentSeconds long); the
// second segment's first address answers 403, its backup works.
inline constexpr const char* kSegmentedId = "BV1sg4Seg001";
// A Bilibili video of three parts, each on its page ?p=<n> with streams of its own.
inline constexpr const char* kMultiPartId = "BV1sg4Part01";
inline constexpr int kMultiPartCount = 3;
// A Douyin video whose page is an endless chain of redirects.
inline constexpr const char* kEndlessRedirectId = "7305000000000000001";
// A Douyin video whose answer lists three renditions in video.bit_rate (the structure of
// tests/fixtures/resolve/douyin_bit_rate.json): 1080p H.264 at 30 fps, 720p H.264 and 1080p
// H.265 at 60 fps; its play_addr names a fourth file. See DouyinRenditionName.
inline constexpr const char* kBitRateId = "7310000000000000001";
// A Douyin video whose answer names no music.
inline constexpr const char* kNoMusicId = "7310000000000000002";

// A Douyin creator page, www.douyin.com/user/<kDemoCreatorSecUid>: its script asks the post
// list service (/aweme/v1/web/aweme/post/) when it loads and again whenever it is scrolled
// (the wheel turned over it) while the last answer said has_more, three answers in all; the
// posts of DemoCreatorPage(n) (the second answer holds the image post kImagePostId), each
// entry the post's whole record as its detail answer has it, the author kDemoCreatorName.
inline constexpr const char* kDemoCreatorSecUid = "MS4wLjABAAAAdemoCreator";
inline constexpr const char* kDemoCreatorName = "演示创作者";
// The same creator's page under another sec_uid whose second list answer the site refuses
// with 429.
inline constexpr const char* kDemoRefusingCreatorSecUid = "MS4wLjABAAAAdemoRefusing";
inline constexpr int kDemoCreatorPages = 3;
// A creator page that never ends: every list answer holds kDemoEndlessAnswerPosts new posts
// (DemoEndlessPost(1), (2), …: videos whose ids begin with 7330) and says has_more 1. The
// author kDemoEndlessCreatorName.
inline constexpr const char* kDemoEndlessCreatorSecUid = "MS4wLjABAAAAdemoEndless";
inline constexpr const char* kDemoEndlessCreatorName = "连载创作者";
inline constexpr int kDemoEndlessAnswerPosts = 18;
std::string DemoEndlessPost(int n);
// The same endless list under another sec_uid whose page asks for two answers and no more: the
// answers stop coming, while the last one said has_more.
inline constexpr const char* kDemoStallingCreatorSecUid = "MS4wLjABAAAAdemoStalling";
// Creator pages (the posts of kDemoCreatorSecUid's first answer) that turn into the site's
// verification page (at the first turn of the wheel the page reloads with ?challenged=1, and the
// site answers with its slider puzzle titled "验证码中间页") or its login page (the page goes
// to https://sso.douyin.com/login/).
inline constexpr const char* kDemoVerifyingCreatorSecUid = "MS4wLjABAAAAdemoVerifying";
inline constexpr const char* kDemoLoginCreatorSecUid = "MS4wLjABAAAAdemoLogin";
// A mix, www.douyin.com/collection/<kDemoMixId>: its page asks the mix list service
// (/aweme/v1/web/mix/aweme/) for DemoMixPage(1) when it loads and for DemoMixPage(2) at a turn
// of the wheel; each entry names the mix kDemoMixName in mix_info.
inline constexpr const char* kDemoMixId = "7336000000000000001";
inline constexpr const char* kDemoMixName = "演示合集";
inline constexpr int kDemoMixPages = 2;
std::vector<std::string> DemoMixPage(int n);
std::vector<std::string> DemoMixPosts();
// Share links as the app copies them, which redirect to the creator page of kDemoCreatorSecUid
// and to the mix kDemoMixId.
inline constexpr const char* kDemoCreatorShareLink = "https://v.douyin.com/iDemoUsr/";
inline constexpr const char* kDemoMixShareLink = "https://v.douyin.com/iDemoMix/";
// The post ids of list answer n (1 … kDemoCreatorPages), and of all of them in order.
std::vector<std::string> DemoCreatorPage(int n);
std::vector<std::string> DemoCreatorPosts();
// When post `id` was published (its create_time): noon local time, the newest on 5 May 2024,
// one day earlier for each post after it, the last on 1 May.
std::int64_t DemoCreatorPostTime(const std::string& id);

class DemoSites
{
public:
    // Certificates are written into `certFolder` (which must exist).
    explicit DemoSites(const std::filesystem::path& certFolder);
    ~DemoSites();
    DemoSites(const DemoSites&) = delete;
    DemoSites& operator=(const DemoSites&) = delete;

    // Switches for VIDHARBOR_BROWSER_ARGS: the site names resolve to the page server, whose
    // certificate the browser accepts. The short-link hosts also answer plain HTTP; with
    // `plainShortLinks` v.kuaishou.com and xhslink.com answer nothing else.
    std::string browserArgs(bool plainShortLinks = false) const;
    // The CA of the HTTPS media server (VIDHARBOR_CA_FILE).
    const std::string& caFile() const { return m_caFile; }
    int pagePort() const { return m_pagePort; }
    int mediaPort() const { return m_mediaPort; }
    int secureMediaPort() const { return m_secureMediaPort; }

    // Serves `bytes` for every media file whose name ends with `extension` (".mp4" …) in place
    // of the generated filler.
    void setMediaForExtension(const std::string& extension, const std::string& bytes);
    // The bytes served for /media/<name>.
    std::string mediaBytes(const std::string& name) const;

    // A script that runs first on the page at `path` (as asked, without the query:
    // "short-video/3xdemo01"), before the page's own scripts.
    void setPageScript(const std::string& path, const std::string& script);

    // Delay of the Douyin page's detail request, in milliseconds.
    void setDetailDelayMs(int ms) { m_detailDelayMs = ms; }
    // The page at `path` (as for setPageScript) is answered only after `delay`: a slow server
    // or network, before the first byte.
    void setPageDelay(const std::string& path, std::chrono::milliseconds delay);

    // What the servers saw, in order, with the time since the sites started.
    struct Event
    {
        double seconds;
        std::string what; // "page <host><path>", "plain page <host><path>", "ready <site> <id>",
                          // "media-begin <name>", "media-end <name>"
    };
    std::vector<Event> events() const;
    void record(const std::string& what);

    struct Impl;

private:
    void servePages(httplib::Server& server, const std::string& event);
    std::string pageScript(const std::string& path) const;
    void holdPage(const std::string& path) const;

    std::unique_ptr<Impl> m_impl;
    std::string m_caFile;
    int m_pagePort = 0;
    int m_shortLinkPort = 0;
    int m_mediaPort = 0;
    int m_secureMediaPort = 0;
    int m_detailDelayMs = 400;
    std::map<std::string, std::string> m_mediaByExtension;
    std::map<std::string, std::string> m_pageScripts;
    std::map<std::string, std::chrono::milliseconds> m_pageDelays;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_lock;
    std::vector<Event> m_events;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();

    friend struct DemoSitesAccess;
};

// The item titles the pages carry, and the file base names the program makes of them.
struct DemoItem
{
    std::string site; // site key
    std::string id;
    std::string link;     // the page link as a user copies it
    std::string fileBase; // the name of the saved files, without extension
};
DemoItem DouyinItem(const std::string& id);
DemoItem KuaishouItem(const std::string& id);
DemoItem XiaohongshuItem(const std::string& id);
DemoItem BilibiliItem(const std::string& id);
// Part n (from 1) of a multi-part Bilibili video: its page ?p=<n> and the name of its files.
DemoItem BilibiliPartItem(const std::string& id, int n);
// The item's page as setPageDelay and setPageScript name it: "video/<id>" (Douyin and
// Bilibili), "short-video/<id>", "explore/<id>".
std::string DemoPagePath(const DemoItem& item);

// Media file names of an item.
std::string DouyinVideoName(const std::string& id); // "dy-<id>.mp4"
std::string DouyinMusicName(const std::string& id); // "dy-<id>.mp3"
std::string DouyinCoverName(const std::string& id); // "dy-<id>.jpg"
std::string KuaishouVideoName(const std::string& id);
std::string KuaishouCoverName(const std::string& id);
std::string XiaohongshuVideoName(const std::string& id);
std::string XiaohongshuCoverName(const std::string& id);
std::string BilibiliVideoName(const std::string& id); // "bili-<id>-video.m4s"
std::string BilibiliAudioName(const std::string& id);
std::string BilibiliCoverName(const std::string& id);
// Segment n (from 1) of kSegmentedId: "bili-<id>-seg<n>.flv", an FLV clip of
// BilibiliSegmentSeconds(n) seconds; the refused first address "bili-<id>-seg<n>-forbidden.flv".
std::string BilibiliSegmentName(const std::string& id, int n);
int BilibiliSegmentSeconds(int n);
inline constexpr int kSegmentCount = 3;
// The pictures and clips of the image posts: "dy-<id>-img<n>.webp" (n = 1, 3) or ".jpeg"
// (n = 2), "dy-<id>-live<n>.mp4"; the refused first address "dy-<id>-forbidden.mp4". The
// pictures are the display list (url_list); the download list names the same pictures with
// the site's watermark, "dy-<id>-wm<n>.webp" ….
std::string DouyinPictureName(const std::string& id, int n);
std::string DouyinWatermarkedPictureName(const std::string& id, int n);
// The renditions of kBitRateId in the answer's order (n = 1 … 3): "dy-<id>-1080p-h264.mp4",
// "dy-<id>-720p-h264.mp4", "dy-<id>-1080p60-h265.mp4".
std::string DouyinRenditionName(const std::string& id, int n);
std::string DouyinClipName(const std::string& id, int n);
std::string DouyinRefusedVideoName(const std::string& id);
// The Xiaohongshu image note's pictures (n = 1 … 3, served as webp, webp, jpeg) and the clip
// of its live photo, named as the site names them (no extension).
std::string XiaohongshuPictureName(int n);
std::string XiaohongshuClipName();
// The media of the 2025 notes: the signed video (without its query) and its og:image; the
// pictures of the script-state note (n = 1, 2: webp, jpeg).
std::string XiaohongshuSignedVideoName();
std::string XiaohongshuSignedCoverName();
std::string XiaohongshuScriptStatePictureName(int n);

} // namespace testsupport
