#include "resolve/uDouyinParser.h"

#include "resolve/json_reading.h"
#include "resolve/site_classification.h"

#include <algorithm>
#include <exception>

using namespace resolve;

namespace {

// aweme_detail of a parsed document when it is an object.
const Json* detailOf(const Json& doc)
{
    const Json* detail = memberOf(doc, "aweme_detail");
    return detail && detail->is_object() ? detail : nullptr;
}

// The entries of one address array.
std::vector<std::string> textEntries(const Json* list)
{
    std::vector<std::string> urls;
    if (!list || !list->is_array()) {
        return urls;
    }
    for (const Json& entry : *list) {
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) {
            urls.push_back(entry.get<std::string>());
        }
    }
    return urls;
}

void appendMissing(std::vector<std::string>& urls, const std::vector<std::string>& more)
{
    for (const std::string& url : more) {
        if (std::find(urls.begin(), urls.end(), url) == urls.end()) {
            urls.push_back(url);
        }
    }
}

// One element of aweme_detail.images: the addresses of its display list first, then those
// of its download list, which carries the site's watermark; and the clip of a live photo.
TDouyinImage imageOf(const Json& element)
{
    TDouyinImage image;
    if (!element.is_object()) {
        return image;
    }
    appendMissing(image.Urls, textEntries(memberOf(element, "url_list")));
    appendMissing(image.Urls, textEntries(memberOf(element, "download_url_list")));
    if (const Json* clip = memberOf(element, "video"); clip && clip->is_object()) {
        image.ClipUrls = UrlListOf(*clip, "play_addr");
    }
    return image;
}

std::vector<TDouyinImage> imagesOf(const Json& detail)
{
    std::vector<TDouyinImage> images;
    const Json* list = memberOf(detail, "images");
    if (!list || !list->is_array()) {
        return images;
    }
    for (const Json& element : *list) {
        images.push_back(imageOf(element));
    }
    return images;
}

// A count as the answers write it: a number, a numeric text or a boolean; 0 otherwise.
std::int64_t countOf(const Json* value)
{
    if (!value) {
        return 0;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number()) {
        // Far beyond any real size or rate, and safe to convert.
        return static_cast<std::int64_t>(std::clamp(value->get<double>(), -1e15, 1e15));
    }
    if (value->is_string()) {
        try {
            return std::stoll(value->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

int sizeOf(const Json* value)
{
    const std::int64_t n = countOf(value);
    return n > 0 && n < 1000000 ? static_cast<int>(n) : 0;
}

// An entry of video.bit_rate. Its size is play_addr's, else the entry's own.
TDouyinGear gearOf(const Json& entry)
{
    TDouyinGear gear;
    if (!entry.is_object()) {
        return gear;
    }
    if (const Json* name = memberOf(entry, "gear_name")) {
        gear.Name = jsonValueText(*name);
    }
    gear.Fps = sizeOf(memberOf(entry, "FPS"));
    gear.BitRate = countOf(memberOf(entry, "bit_rate"));
    gear.H265 =
        countOf(memberOf(entry, "is_h265")) != 0 || countOf(memberOf(entry, "is_bytevc1")) != 0;
    const Json* play = memberOf(entry, "play_addr");
    const Json& sized = play && play->is_object() && memberOf(*play, "width") ? *play : entry;
    gear.Width = sizeOf(memberOf(sized, "width"));
    gear.Height = sizeOf(memberOf(sized, "height"));
    gear.Urls = UrlListOf(entry, "play_addr");
    return gear;
}

std::vector<TDouyinGear> gearsOf(const Json& video)
{
    std::vector<TDouyinGear> gears;
    if (const Json* list = memberOf(video, "bit_rate"); list && list->is_array()) {
        for (const Json& entry : *list) {
            gears.push_back(gearOf(entry));
        }
    }
    return gears;
}

// Whether `a` is a better rendition than `b`.
bool better(const TDouyinGear& a, const TDouyinGear& b)
{
    const auto pixels = [](const TDouyinGear& g) {
        return static_cast<std::int64_t>(g.Width) * g.Height;
    };
    if (pixels(a) != pixels(b)) {
        return pixels(a) > pixels(b);
    }
    if (a.Fps != b.Fps) {
        return a.Fps > b.Fps;
    }
    return a.BitRate > b.BitRate;
}

std::string codecName(const TDouyinGear& gear)
{
    return gear.H265 ? "H.265" : "H.264";
}

} // namespace

const TDouyinGear* resolve::chooseGear(const std::vector<TDouyinGear>& gears, VideoQuality quality)
{
    const TDouyinGear* chosen = nullptr;
    for (const TDouyinGear& gear : gears) {
        if (gear.Urls.empty() || (quality == VideoQuality::Compatible && gear.H265)) {
            continue;
        }
        if (!chosen || better(gear, *chosen)) {
            chosen = &gear;
        }
    }
    return chosen;
}

std::string resolve::douyinCapturePattern()
{
    return "." + std::string(SiteDomains.douyin) + "/aweme/v1/web/aweme/detail/";
}

std::string FirstUrlOf(const Json& object, const std::string& name)
{
    const Json* member = memberOf(object, name);
    if (!member || !member->is_object()) {
        return {};
    }
    const Json* list = memberOf(*member, "url_list");
    if (!list || !list->is_array() || list->empty()) {
        return {};
    }
    return jsonValueText(list->front());
}

std::vector<std::string> UrlListOf(const Json& object, const std::string& name,
                                   const std::string& list)
{
    const Json* member = memberOf(object, name);
    if (!member || !member->is_object()) {
        return {};
    }
    return textEntries(memberOf(*member, list));
}

namespace {

// The rendition's addresses first, play_addr's as the last fallbacks; play_addr's alone when
// no rendition suits.
void takeVideo(TDouyinUrls& urls, const Json& video, VideoQuality quality)
{
    urls.VideoUrl = FirstUrlOf(video, "play_addr");
    urls.VideoUrls = UrlListOf(video, "play_addr");
    const std::vector<TDouyinGear> gears = gearsOf(video);
    if (const TDouyinGear* gear = chooseGear(gears, quality)) {
        urls.Gear = *gear;
        std::vector<std::string> all = gear->Urls;
        appendMissing(all, urls.VideoUrls);
        urls.VideoUrls = std::move(all);
        urls.VideoUrl = urls.VideoUrls.front();
    }
}

TDouyinUrls urlsOf(const Json& detail, VideoQuality quality)
{
    TDouyinUrls urls;
    if (const Json* video = memberOf(detail, "video"); video && video->is_object()) {
        takeVideo(urls, *video, quality);
        urls.DownloadUrl = FirstUrlOf(*video, "download_addr");
        urls.CoverUrl = FirstUrlOf(*video, "cover");
        urls.DynamicCoverUrl = FirstUrlOf(*video, "dynamic_cover");
        urls.OriginCoverUrl = FirstUrlOf(*video, "origin_cover");
        urls.CoverUrls = UrlListOf(*video, "cover");
    }
    if (const Json* music = memberOf(detail, "music"); music && music->is_object()) {
        urls.MusicUrl = FirstUrlOf(*music, "play_url");
        urls.MusicUrls = UrlListOf(*music, "play_url");
    }
    urls.Images = imagesOf(detail);
    return urls;
}

std::string titleOf(const Json& detail)
{
    // An empty desc still wins over the caption.
    if (const Json* desc = memberOf(detail, "desc")) {
        return jsonValueText(*desc);
    }
    if (const Json* caption = memberOf(detail, "caption")) {
        return jsonValueText(*caption);
    }
    return {};
}

std::int64_t createTimeOf(const Json& detail)
{
    const Json* time = memberOf(detail, "create_time");
    return time && time->is_number() ? time->get<std::int64_t>() : 0;
}

bool pinnedOf(const Json& detail)
{
    const Json* top = memberOf(detail, "is_top");
    return top && ((top->is_boolean() && top->get<bool>()) ||
                   (top->is_number() && top->get<double>() != 0));
}

std::string videoIdOf(const Json& detail, const std::string& text)
{
    const Json* id = memberOf(detail, "aweme_id");
    if (!id) {
        return {};
    }
    if (id->is_number_float()) {
        return numberTokenAt(text, "aweme_detail", "aweme_id").value_or(jsonValueText(*id));
    }
    return jsonValueText(*id);
}

} // namespace

TDouyinUrls ParseDouyinDetail(const std::string& text, VideoQuality quality)
{
    return ReadDouyinDetail(text, quality).urls;
}

DouyinDetail ReadDouyinDetail(const std::string& text, VideoQuality quality)
{
    const auto doc = parseJsonObject(text);
    if (!doc) {
        throw DouyinParseError(kDouyinJsonError);
    }
    const Json* detail = detailOf(*doc);
    if (!detail) {
        throw DouyinParseError(kDouyinNoDetailError);
    }
    return {urlsOf(*detail, quality), titleOf(*detail), videoIdOf(*detail, text),
            createTimeOf(*detail), pinnedOf(*detail)};
}

DouyinDetail ReadDouyinRecord(const nlohmann::ordered_json& record, VideoQuality quality)
{
    if (!record.is_object()) {
        throw DouyinParseError(kDouyinNoDetailError);
    }
    return {urlsOf(record, quality), titleOf(record), videoIdOf(record, {}), createTimeOf(record),
            pinnedOf(record)};
}

std::string DouyinTitleOf(const std::string& text)
{
    const auto doc = parseJsonObject(text);
    const Json* detail = doc ? detailOf(*doc) : nullptr;
    return detail ? titleOf(*detail) : std::string();
}

std::string DouyinVideoIdOf(const std::string& text)
{
    const auto doc = parseJsonObject(text);
    const Json* detail = doc ? detailOf(*doc) : nullptr;
    return detail ? videoIdOf(*detail, text) : std::string();
}

std::vector<std::string> resolve::douyinLogLines(const TDouyinUrls& urls)
{
    std::vector<std::string> lines{
        "视频地址: " + urls.VideoUrl,        "下载地址: " + urls.DownloadUrl,
        "音乐地址: " + urls.MusicUrl,        "封面地址: " + urls.CoverUrl,
        "动态封面: " + urls.DynamicCoverUrl, "原始封面: " + urls.OriginCoverUrl,
    };
    if (const TDouyinGear& g = urls.Gear; !g.Urls.empty()) {
        lines.push_back("画质: " + std::to_string(g.Width) + "x" + std::to_string(g.Height) + " " +
                        std::to_string(g.Fps) + "fps " + codecName(g) + " " +
                        std::to_string(g.BitRate / 1000) + "kbps（" + g.Name + "）");
    }
    return lines;
}
