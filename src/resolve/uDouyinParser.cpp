#include "resolve/uDouyinParser.h"

#include "resolve/json_reading.h"
#include "resolve/site_classification.h"

#include <algorithm>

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

// One element of aweme_detail.images: the addresses of its download list first, then those
// of its display list; and the clip of a live photo.
TDouyinImage imageOf(const Json& element)
{
    TDouyinImage image;
    if (!element.is_object()) {
        return image;
    }
    image.Urls = textEntries(memberOf(element, "download_url_list"));
    appendMissing(image.Urls, textEntries(memberOf(element, "url_list")));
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

} // namespace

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

TDouyinUrls urlsOf(const Json& detail)
{
    TDouyinUrls urls;
    if (const Json* video = memberOf(detail, "video"); video && video->is_object()) {
        urls.VideoUrl = FirstUrlOf(*video, "play_addr");
        urls.DownloadUrl = FirstUrlOf(*video, "download_addr");
        urls.CoverUrl = FirstUrlOf(*video, "cover");
        urls.DynamicCoverUrl = FirstUrlOf(*video, "dynamic_cover");
        urls.OriginCoverUrl = FirstUrlOf(*video, "origin_cover");
        urls.VideoUrls = UrlListOf(*video, "play_addr");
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

TDouyinUrls ParseDouyinDetail(const std::string& text)
{
    return ReadDouyinDetail(text).urls;
}

DouyinDetail ReadDouyinDetail(const std::string& text)
{
    const auto doc = parseJsonObject(text);
    if (!doc) {
        throw DouyinParseError(kDouyinJsonError);
    }
    const Json* detail = detailOf(*doc);
    if (!detail) {
        throw DouyinParseError(kDouyinNoDetailError);
    }
    return {urlsOf(*detail), titleOf(*detail), videoIdOf(*detail, text)};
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
    return {
        "视频地址: " + urls.VideoUrl,        "下载地址: " + urls.DownloadUrl,
        "音乐地址: " + urls.MusicUrl,        "封面地址: " + urls.CoverUrl,
        "动态封面: " + urls.DynamicCoverUrl, "原始封面: " + urls.OriginCoverUrl,
    };
}
