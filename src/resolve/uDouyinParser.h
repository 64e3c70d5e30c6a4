#pragma once

// Reading the answer of Douyin's web detail service: the media addresses, the title and the
// item's identifier.

#include "resolve/video_quality.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One picture of an image post: its addresses, the picture without the site's watermark
// first, and those of the short clip a live photo carries (empty for a still picture).
struct TDouyinImage
{
    std::vector<std::string> Urls;
    std::vector<std::string> ClipUrls;
};

// One rendition of a video, an entry of video.bit_rate.
struct TDouyinGear
{
    std::string Name; // gear_name
    int Width = 0;
    int Height = 0;
    int Fps = 0;
    std::int64_t BitRate = 0;
    bool H265 = false; // is_h265 or is_bytevc1: not every player plays it
    std::vector<std::string> Urls;
};

struct TDouyinUrls
{
    std::string VideoUrl;
    std::string DownloadUrl;
    std::string MusicUrl;
    std::string CoverUrl;
    std::string DynamicCoverUrl;
    std::string OriginCoverUrl;
    // Every address of the lists the three files come from, the first one included: the
    // later ones are tried when the first fails. The video's are those of the rendition
    // taken, then play_addr's.
    std::vector<std::string> VideoUrls;
    // The rendition of video.bit_rate the video is taken from; no name when the answer lists
    // none that suits (the video is then play_addr's).
    TDouyinGear Gear;
    std::vector<std::string> MusicUrls;
    std::vector<std::string> CoverUrls;
    // The pictures of an image post, in order; empty for a video.
    std::vector<TDouyinImage> Images;
};

namespace resolve {

// The two ways a detail answer can be unusable; the message is shown to the user as it is.
class DouyinParseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kDouyinJsonError = "JSON 解析失败";
inline constexpr const char* kDouyinNoDetailError = "未找到 aweme_detail 节点";

// The request address fragment of the detail service, and the end of a successful answer.
std::string douyinCapturePattern();
inline constexpr const char* kDouyinCaptureMarker = ",\"status_code\":0}";

// The six status-log lines of a parsed answer, in their order, and a line naming the
// rendition when one of video.bit_rate was taken.
std::vector<std::string> douyinLogLines(const TDouyinUrls& urls);

// The rendition `quality` takes of video.bit_rate: the highest resolution, then frame rate,
// then bit rate (the first listed of equals); Compatible among the H.264 ones only. Entries
// without addresses do not count; nothing suits when no entry is left.
const TDouyinGear* chooseGear(const std::vector<TDouyinGear>& gears, VideoQuality quality);

} // namespace resolve

// The first url_list entry of the member `name`; empty when any step of the way is missing.
std::string FirstUrlOf(const nlohmann::ordered_json& object, const std::string& name);

// Every text entry of the array `list` of the member `name`, in order; empty when any step of
// the way is missing. Entries that are empty or no text are left out.
std::vector<std::string> UrlListOf(const nlohmann::ordered_json& object, const std::string& name,
                                   const std::string& list = "url_list");

// Throws DouyinParseError when the text is no JSON object or has no aweme_detail object.
TDouyinUrls ParseDouyinDetail(const std::string& text,
                              resolve::VideoQuality quality = resolve::VideoQuality::Best);

// Everything the Douyin method reads from one answer, parsed once (an answer can be tens of
// megabytes). Throws DouyinParseError as ParseDouyinDetail does.
struct DouyinDetail
{
    TDouyinUrls urls;
    std::string title;           // as DouyinTitleOf
    std::string videoid;         // as DouyinVideoIdOf
    std::int64_t createTime = 0; // create_time: when it was published (seconds); 0 unknown
    bool pinned = false;         // is_top: pinned to the top of its creator's page
};
DouyinDetail ReadDouyinDetail(const std::string& text,
                              resolve::VideoQuality quality = resolve::VideoQuality::Best);

// The same reading of one post's record as a list answer carries it (an entry of aweme_list,
// with the fields of aweme_detail). Throws DouyinParseError when the record is no object.
DouyinDetail ReadDouyinRecord(const nlohmann::ordered_json& record,
                              resolve::VideoQuality quality = resolve::VideoQuality::Best);

// aweme_detail.desc, else aweme_detail.caption; empty on any failure. Never throws.
std::string DouyinTitleOf(const std::string& text);
// aweme_detail.aweme_id as the document writes it; empty on any failure. Never throws.
std::string DouyinVideoIdOf(const std::string& text);
