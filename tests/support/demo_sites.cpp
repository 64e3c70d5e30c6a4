#include "support/demo_sites.h"

#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "support/demo_lists.h"
#include "support/gzip.h"
#include "support/media_streams.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

struct Titles
{
    const char* id;
    const char* title;
};

// A few items with their own titles; any other id gets a generic one.
constexpr Titles kDouyinTitles[] = {{"7301000000000000001", "雪山日出 #旅行 #风景"},
                                    {"7301000000000000002", "海边的猫 #萌宠"},
                                    {kRefusedFirstId, "古镇夜景 #旅行"},
                                    {kPlainVideoId, "秋天的银杏 #风景"},
                                    {kBitRateId, "山间云海 #航拍"},
                                    {kNoMusicId, "无声的雨 #风景"},
                                    {"7311000000000000001", "清晨的湖 #日常"},
                                    {"7311000000000000002", "街角咖啡 #日常"},
                                    {"7311000000000000003", "晚霞满天 #日常"},
                                    {"7311000000000000004", "雨后的小路 #日常"},
                                    {"7331000000000000001", "合集第一集 #旅行"},
                                    {"7331000000000000002", "合集第二集 #旅行"},
                                    {"7331000000000000003", "合集第三集 #旅行"}};
constexpr Titles kKuaishouTitles[] = {{"3xdemo01", "猫咪第一次见雪"}, {"3xdemo02", "家常红烧肉"}};
constexpr Titles kXiaohongshuTitles[] = {{"65770a1b000000003c01", "旅行日记"},
                                         {"65770a1b000000003c02", "秋天的第一杯奶茶"},
                                         {kXiaohongshuImageNoteId, "秋日的公园"},
                                         {kXiaohongshuSignedNoteId, "傍晚的海边，风很温柔"},
                                         {kXiaohongshuScriptStateId, "湖边散步的下午"}};
constexpr Titles kBilibiliTitles[] = {{"BV1demo4k001", "【4K】雪山徒步全记录"},
                                      {"BV1demo4k002", "【4K】城市夜景延时"},
                                      {"BV1broken0001", "片段损坏的投稿"},
                                      {kSegmentedId, "老电视剧修复版"},
                                      {kMultiPartId, "川西自驾三部曲"}};
// The parts of kMultiPartId, as its page's state names them.
constexpr const char* kPartTitles[] = {"第一天 成都出发", "第二天：新都桥/塔公", "第三天 稻城亚丁"};

template <std::size_t N>
std::string titleOf(const Titles (&table)[N], const std::string& id, const std::string& generic)
{
    for (const Titles& t : table)
        if (id == t.id)
            return t.title;
    return generic + id;
}

std::string douyinDesc(const std::string& id)
{
    if (id == kImagePostId)
        return "周末的山野 #徒步 #实况照片";
    if (id.rfind("7330", 0) == 0) // the endless list's
        return "连载第" + std::to_string(std::stoll(id.substr(4))) + "集 #演示";
    return titleOf(kDouyinTitles, id, "抖音作品") +
           (id.rfind("730100000000000000", 0) == 0 || id == kRefusedFirstId ||
                    id == kPlainVideoId || id == kBitRateId || id == kNoMusicId
                ? ""
                : " #演示");
}

std::string fixture(const std::string& name)
{
    const std::string text =
        readFile(std::string(VH_SOURCE_DIR) + "/tests/fixtures/resolve/" + name);
    if (text.empty())
        throw std::runtime_error("a demo fixture is missing: " + name);
    return text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The type a media host names for a file, by its name.
std::string mediaType(const std::string& name)
{
    const auto endsWith = [&name](const std::string& end) {
        return name.size() >= end.size() &&
               name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    if (name.find("webp") != std::string::npos)
        return "image/webp";
    if (endsWith(".jpg") || endsWith(".jpeg") || name.find("_jpg_") != std::string::npos)
        return "image/jpeg";
    if (endsWith(".png"))
        return "image/png";
    if (endsWith(".mp4") || endsWith("-video.m4s"))
        return "video/mp4";
    if (endsWith(".flv"))
        return "video/x-flv";
    if (endsWith("-audio.m4s"))
        return "audio/mp4";
    if (endsWith(".mp3"))
        return "audio/mpeg";
    return "application/octet-stream";
}

// The first bytes of a file of that type, so that a filler passes for one.
std::string mediaHead(const std::string& type)
{
    if (type == "image/webp")
        return std::string("RIFF\0\0\0\0WEBPVP8 ", 16);
    if (type == "image/jpeg")
        return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
    if (type == "image/png")
        return std::string("\x89PNG\r\n\x1A\n", 8);
    if (type == "video/mp4" || type == "audio/mp4")
        return std::string("\0\0\0\x18"
                           "ftypisom\0\0\x02\0isommp41",
                           24);
    if (type == "audio/mpeg")
        return std::string("ID3\x04\0\0\0\0\0\0", 10);
    return {};
}

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string page(const std::string& title, const std::string& head, const std::string& body)
{
    return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title>" + head +
           "<style>body{margin:0;font:15px sans-serif;background:#f6f6f6}"
           "#app{max-width:720px;margin:24px auto;background:#fff;padding:16px}</style></head>"
           "<body>" +
           body + "</body></html>";
}

// Tells the demo server that the page has its data, for the load-time figures.
std::string readyBeacon(const std::string& site, const std::string& id)
{
    return "fetch('/__ready?site=" + site + "&id=" + id + "');";
}

} // namespace

// The discard port: closed on the test machines, as the offline service settings assume.
constexpr int kClosedPort = 9;

struct DemoSites::Impl
{
    std::unique_ptr<httplib::SSLServer> pages;
    std::unique_ptr<httplib::Server> shortLinks; // their plain-HTTP side
    std::unique_ptr<httplib::Server> media;
    std::unique_ptr<httplib::SSLServer> secureMedia;
    std::vector<std::thread> threads;
};

std::string DouyinVideoName(const std::string& id)
{
    return "dy-" + id + ".mp4";
}
std::string DouyinMusicName(const std::string& id)
{
    return "dy-" + id + ".mp3";
}
std::string DouyinCoverName(const std::string& id)
{
    return "dy-" + id + (id == kDrippingCoverId ? "-drip" : "") + ".jpg";
}
std::string KuaishouVideoName(const std::string& id)
{
    return "ks-" + id + ".mp4";
}
std::string KuaishouCoverName(const std::string& id)
{
    return "ks-" + id + ".jpg";
}
std::string XiaohongshuVideoName(const std::string& id)
{
    return "xhs-" + id + ".mp4";
}
std::string XiaohongshuCoverName(const std::string& id)
{
    return "xhs-" + id + ".jpg";
}
std::string BilibiliVideoName(const std::string& id)
{
    return "bili-" + id + "-video.m4s";
}
std::string BilibiliAudioName(const std::string& id)
{
    return "bili-" + id + "-audio.m4s";
}
std::string BilibiliCoverName(const std::string& id)
{
    return "bili-" + id + ".jpg";
}

std::string BilibiliSegmentName(const std::string& id, int n)
{
    return "bili-" + id + "-seg" + std::to_string(n) + ".flv";
}
int BilibiliSegmentSeconds(int n)
{
    return n == 2 ? 2 : 1;
}

std::string DouyinPictureName(const std::string& id, int n)
{
    return "dy-" + id + "-img" + std::to_string(n) + (n == 2 ? ".jpeg" : ".webp");
}
std::string DouyinWatermarkedPictureName(const std::string& id, int n)
{
    return "dy-" + id + "-wm" + std::to_string(n) + (n == 2 ? ".jpeg" : ".webp");
}
std::string DouyinRenditionName(const std::string& id, int n)
{
    const char* gears[] = {"1080p-h264", "720p-h264", "1080p60-h265"};
    return "dy-" + id + "-" + gears[n - 1] + ".mp4";
}
std::string DouyinClipName(const std::string& id, int n)
{
    return "dy-" + id + "-live" + std::to_string(n) + ".mp4";
}
std::string DouyinRefusedVideoName(const std::string& id)
{
    return "dy-" + id + "-forbidden.mp4";
}
std::string XiaohongshuPictureName(int n)
{
    const char* names[] = {"1040g2sg30abc01live!nd_dft_wlteh_webp_3",
                           "1040g2sg30abc02!nd_dft_wlteh_webp_3",
                           "1040g2sg30abc03!nd_dft_wlteh_jpg_3"};
    return names[n - 1];
}
std::string XiaohongshuClipName()
{
    return "01e5f1a21040g2sg30abc01live_258.mp4";
}
std::string XiaohongshuSignedVideoName()
{
    return std::string("01e5f1c3a2-") + kXiaohongshuSignedNoteId + "-signed_258.mp4";
}
std::string XiaohongshuSignedCoverName()
{
    // Ends as the demo's second picture does, so that tools/demo serves a real one.
    return std::string("1040g2sg310-") + kXiaohongshuSignedNoteId + "-og02!nd_dft_wlteh_webp_3";
}
std::string XiaohongshuScriptStatePictureName(int n)
{
    return std::string("1040g2sg312-") + kXiaohongshuScriptStateId +
           (n == 1 ? "-p02!nd_dft_wlteh_webp_3" : "-p03!nd_dft_wlteh_jpg_3");
}

std::vector<std::string> DemoCreatorPage(int n)
{
    switch (n) {
    case 1:
        return {"7311000000000000001", "7311000000000000002"};
    case 2:
        return {kImagePostId, "7311000000000000003"};
    case 3:
        return {"7311000000000000004"};
    }
    return {};
}

std::string DemoEndlessPost(int n)
{
    const std::string number = std::to_string(n);
    return "7330" + std::string(15 - number.size(), '0') + number;
}

std::vector<std::string> DemoMixPage(int n)
{
    if (n == 1)
        return {"7331000000000000001", "7331000000000000002"};
    if (n == 2)
        return {"7331000000000000003"};
    return {};
}

std::vector<std::string> DemoMixPosts()
{
    std::vector<std::string> all = DemoMixPage(1);
    for (const std::string& id : DemoMixPage(2))
        all.push_back(id);
    return all;
}

std::int64_t DemoCreatorPostTime(const std::string& id)
{
    const std::vector<std::string> all = DemoCreatorPosts();
    const auto at = std::find(all.begin(), all.end(), id) - all.begin();
    std::tm day{};
    day.tm_year = 2024 - 1900;
    day.tm_mon = 4;
    day.tm_mday = static_cast<int>(all.size() - at); // the last post on 1 May
    day.tm_hour = 12;
    day.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&day));
}

std::vector<std::string> DemoCreatorPosts()
{
    std::vector<std::string> all;
    for (int n = 1; n <= kDemoCreatorPages; ++n)
        for (const std::string& id : DemoCreatorPage(n))
            all.push_back(id);
    return all;
}

DemoItem DouyinItem(const std::string& id)
{
    std::string base = douyinDesc(id);
    base = base.substr(0, base.find(' '));
    return {"douyin", id, "https://www.douyin.com/video/" + id, base};
}

DemoItem KuaishouItem(const std::string& id)
{
    return {"kuaishou", id, "https://www.kuaishou.com/short-video/" + id,
            titleOf(kKuaishouTitles, id, "快手作品")};
}

DemoItem XiaohongshuItem(const std::string& id)
{
    return {"xiaohongshu", id, "https://www.xiaohongshu.com/explore/" + id,
            titleOf(kXiaohongshuTitles, id, "小红书笔记")};
}

DemoItem BilibiliItem(const std::string& id)
{
    return {"bilibili", id, "https://www.bilibili.com/video/" + id,
            titleOf(kBilibiliTitles, id, "B站视频") + "_哔哩哔哩_bilibili"};
}

DemoItem BilibiliPartItem(const std::string& id, int n)
{
    DemoItem item = BilibiliItem(id);
    item.link += "?p=" + std::to_string(n);
    std::string part = kPartTitles[n - 1];
    for (const char* removed : {" ", "/"})
        part = replaceAll(part, removed, "");
    item.fileBase += "_P" + std::to_string(n) + "_" + part;
    return item;
}

std::string DemoPagePath(const DemoItem& item)
{
    const char* kind = item.site == "kuaishou"      ? "short-video/"
                       : item.site == "xiaohongshu" ? "explore/"
                                                    : "video/";
    return kind + item.id;
}

struct DemoSitesAccess
{
    static std::string douyinDetail(const DemoSites& s, const std::string& id)
    {
        const std::string plain = "127.0.0.1:" + std::to_string(s.m_mediaPort) + "/media/";
        const std::string secure = "127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        auto list = [](const std::string& first, const std::string& second) {
            return "{\"url_list\":[" + jsonText(first) + "," + jsonText(second) + "]}";
        };
        if (id == kImagePostId)
            return douyinImagePost(s, id);
        if (id == kBitRateId)
            return douyinRenditions(s, id);
        // One item names its video with https on the plain port, where TLS cannot work.
        const std::string video =
            "https://" + (id == kPlainVideoId ? plain : secure) + DouyinVideoName(id);
        const std::string cover = "https://" + secure + DouyinCoverName(id);
        const std::string firstVideo = id == kRefusedFirstId
                                           ? "https://" + secure + DouyinRefusedVideoName(id)
                                           : video + "?ratio=720p";
        return "{\"aweme_detail\":{\"aweme_id\":" + jsonText(id) +
               ",\"desc\":" + jsonText(douyinDesc(id)) +
               ",\"author\":{\"nickname\":\"演示账号\"}," +
               "\"video\":{\"play_addr\":" + list(firstVideo, video + "?backup=1") +
               ",\"download_addr\":" + list(video + "?watermark=1", video + "?backup=2") +
               ",\"cover\":" + list(cover, cover + "?backup=1") +
               ",\"dynamic_cover\":" + list(cover + "?dynamic=1", cover) +
               ",\"origin_cover\":" + list(cover + "?origin=1", cover) + ",\"duration\":3000}" +
               (id == kNoMusicId ? std::string(",\"music\":null")
                                 : ",\"music\":{\"title\":\"原声\",\"play_url\":" +
                                       list("https://" + secure + DouyinMusicName(id),
                                            "https://backup.invalid/m.mp3") +
                                       "}") +
               "},\"status_code\":0}";
    }

    // The image post of the fixture with its addresses on the demo's media host.
    static std::string douyinImagePost(const DemoSites& s, const std::string& id)
    {
        using Json = nlohmann::ordered_json;
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        Json doc = Json::parse(fixture("douyin_image_post.json"));
        Json& detail = doc["aweme_detail"];
        detail["aweme_id"] = id;
        detail["desc"] = douyinDesc(id);
        Json& images = detail["images"];
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::string picture = secure + DouyinPictureName(id, static_cast<int>(i) + 1);
            const std::string watermarked =
                secure + DouyinWatermarkedPictureName(id, static_cast<int>(i) + 1);
            images[i]["url_list"] = {picture, picture + "?backup=1"};
            images[i]["download_url_list"] = {watermarked, watermarked + "?backup=1"};
            if (images[i].contains("video") && images[i]["video"].is_object())
                images[i]["video"]["play_addr"]["url_list"] = {
                    secure + DouyinClipName(id, static_cast<int>(i) + 1)};
        }
        const std::string music = secure + DouyinMusicName(id);
        detail["music"]["play_url"]["url_list"] = {music, music + "?backup=1"};
        detail["video"]["play_addr"]["url_list"] = {music};
        detail["video"]["cover"]["url_list"] = {secure + DouyinCoverName(id)};
        return doc.dump();
    }

    // The answer of the fixture with three renditions, its addresses on the demo's media host.
    static std::string douyinRenditions(const DemoSites& s, const std::string& id)
    {
        using Json = nlohmann::ordered_json;
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        Json doc = Json::parse(fixture("douyin_bit_rate.json"));
        Json& detail = doc["aweme_detail"];
        detail["aweme_id"] = id;
        detail["desc"] = douyinDesc(id);
        Json& video = detail["video"];
        Json& gears = video["bit_rate"];
        for (std::size_t i = 0; i < gears.size(); ++i) {
            const std::string file = secure + DouyinRenditionName(id, static_cast<int>(i) + 1);
            gears[i]["play_addr"]["url_list"] = {file, file + "?backup=1"};
        }
        video["play_addr"]["url_list"] = {secure + DouyinVideoName(id)};
        video["cover"]["url_list"] = {secure + DouyinCoverName(id)};
        detail["music"]["play_url"]["url_list"] = {secure + DouyinMusicName(id)};
        return doc.dump();
    }

    // Answer n of a creator's post list: each entry the record of the post's detail answer.
    static std::string douyinPostList(const DemoSites& s, const std::string& secUid, int n)
    {
        using Json = nlohmann::ordered_json;
        const bool endless =
            secUid == kDemoEndlessCreatorSecUid || secUid == kDemoStallingCreatorSecUid;
        std::vector<std::string> ids = DemoCreatorPage(n);
        if (endless) {
            ids.clear();
            for (int k = 1; k <= kDemoEndlessAnswerPosts; ++k)
                ids.push_back(DemoEndlessPost((n - 1) * kDemoEndlessAnswerPosts + k));
        }
        Json list = Json::array();
        for (const std::string& id : ids) {
            Json record = Json::parse(douyinDetail(s, id))["aweme_detail"];
            record["author"] = {{"nickname", endless ? kDemoEndlessCreatorName : kDemoCreatorName},
                                {"sec_uid", secUid}};
            if (!endless)
                record["create_time"] = DemoCreatorPostTime(id);
            list.push_back(std::move(record));
        }
        const bool more = endless || n < kDemoCreatorPages;
        Json doc = {{"status_code", 0},
                    {"min_cursor", 0},
                    {"max_cursor", more ? n + 1 : 0},
                    {"has_more", more ? 1 : 0},
                    {"aweme_list", list},
                    {"time_list", nullptr},
                    {"log_pb", {{"impr_id", "demo" + std::to_string(n)}}}};
        return doc.dump();
    }

    // Answer n of the mix's list: its posts' records, each naming the mix.
    static std::string douyinMixList(const DemoSites& s, int n)
    {
        using Json = nlohmann::ordered_json;
        Json list = Json::array();
        for (const std::string& id : DemoMixPage(n)) {
            Json record = Json::parse(douyinDetail(s, id))["aweme_detail"];
            record["mix_info"] = {{"mix_id", kDemoMixId}, {"mix_name", kDemoMixName}};
            list.push_back(std::move(record));
        }
        const bool more = n < kDemoMixPages;
        return Json{{"status_code", 0},
                    {"cursor", more ? n + 1 : 0},
                    {"has_more", more ? 1 : 0},
                    {"aweme_list", list}}
            .dump();
    }

    // A list page: asks `list` + its cursor when it loads, and again at a turn of the wheel or a
    // scroll while the last answer said has_more and none is on its way, `most` answers in all
    // (0: no end). `instead`, when not empty, is what it does at the first turn after its first
    // answer in place of asking again.
    static std::string douyinListPage(const std::string& title, const std::string& list, int most,
                                      const std::string& instead)
    {
        const std::string script =
            "var cursor = 0, more = true, busy = false, asked = 0;"
            "function load() {"
            "  if (!more || busy || (" +
            std::to_string(most) + " && asked >= " + std::to_string(most) +
            ")) return;"
            "  if (asked > 0 && " +
            (instead.empty() ? "false" : "true") + ") { " + instead +
            "; return; }"
            "  busy = true; asked++;"
            "  fetch('" +
            list +
            "' + cursor)"
            "    .then(function (r) { return r.json(); })"
            "    .then(function (d) {"
            "      d.aweme_list.forEach(function (a) {"
            "        var li = document.createElement('li'); li.textContent = a.desc;"
            "        document.getElementById('posts').appendChild(li);"
            "      });"
            "      cursor = 'max_cursor' in d ? d.max_cursor : d.cursor;"
            "      more = d.has_more === 1; busy = false;"
            "    });"
            "}"
            "window.addEventListener('wheel', load); window.addEventListener('scroll', load);"
            "load();";
        return page(title + " - 抖音", "",
                    "<div id=\"app\"><h2>" + title +
                        "</h2><ul id=\"posts\"></ul><div style=\"height:3000px\"></div></div>"
                        "<script>" +
                        script + "</script>");
    }

    // The creator pages by sec_uid; empty for one the demo does not have.
    static std::string douyinCreatorPage(const std::string& secUid)
    {
        const std::string list =
            "/aweme/v1/web/aweme/post/?device_platform=webapp&sec_user_id=" + secUid +
            "&count=18&max_cursor=";
        const bool endless = secUid == kDemoEndlessCreatorSecUid;
        std::string instead;
        if (secUid == kDemoVerifyingCreatorSecUid)
            instead = "location.replace(location.pathname + '?challenged=1')";
        else if (secUid == kDemoLoginCreatorSecUid)
            instead = "location.href = 'https://sso.douyin.com/login/?service=' + "
                      "encodeURIComponent(location.href)";
        else if (!endless && secUid != kDemoCreatorSecUid && secUid != kDemoRefusingCreatorSecUid &&
                 secUid != kDemoStallingCreatorSecUid)
            return {};
        return douyinListPage(std::string(endless || secUid == kDemoStallingCreatorSecUid
                                              ? kDemoEndlessCreatorName
                                              : kDemoCreatorName) +
                                  "的主页",
                              list, secUid == kDemoStallingCreatorSecUid ? 2 : 0, instead);
    }

    static std::string douyinMixPage()
    {
        return douyinListPage(
            std::string(kDemoMixName),
            std::string("/aweme/v1/web/mix/aweme/?mix_id=") + kDemoMixId + "&count=20&cursor=", 0,
            "");
    }

    static std::string douyinPage(const DemoSites& s, const std::string& id)
    {
        std::string ask;
        if (id != kNoDetailId) {
            ask = "setTimeout(function () {"
                  "  fetch('/aweme/v1/web/aweme/detail/?device_platform=webapp&aweme_id=" +
                  id +
                  "')"
                  "    .then(function (r) { return r.json(); })"
                  "    .then(function (d) {"
                  "      document.getElementById('desc').textContent = d.aweme_detail.desc;"
                  "      " +
                  readyBeacon("douyin", id) +
                  "    });"
                  "}, " +
                  std::to_string(s.m_detailDelayMs) + ");";
        }
        return page("抖音-记录美好生活", "",
                    "<div id=\"app\"><h2>抖音</h2><p id=\"desc\">加载中…</p></div><script>" + ask +
                        "</script>");
    }

    static std::string kuaishouPage(const DemoSites& s, const std::string& id)
    {
        const std::string media = "https://127.0.0.1:" + std::to_string(s.m_mediaPort) + "/media/";
        const std::string title = titleOf(kKuaishouTitles, id, "快手作品");
        // A player fed by the page's own stream has a blob address and no poster.
        const bool blob = id.rfind("blob", 0) == 0;
        const std::string poster =
            blob ? std::string()
                 : "  poster.setAttribute('style', 'background-image: url(\"" + media +
                       KuaishouCoverName(id) +
                       "?tag=1&clientCacheKey=c.jpg\"); background-size: cover;');";
        const std::string src = blob ? "blob:https://www.kuaishou.com/5f0c1d2e-" + id
                                     : media + KuaishouVideoName(id) + "?pkey=AAA&tag=1-1702300000";
        // The page arrives empty; its script renders the player a moment later.
        const std::string script = "setTimeout(function () {"
                                   "  document.title = " +
                                   jsonText(title) +
                                   ";"
                                   "  var app = document.getElementById('app');"
                                   "  var poster = document.createElement('div');"
                                   "  poster.className = 'poster';" +
                                   poster +
                                   "  app.appendChild(poster);"
                                   "  var v = document.createElement('video');"
                                   "  v.setAttribute('crossorigin', 'anonymous');"
                                   "  v.setAttribute('class', 'player-video');"
                                   "  v.setAttribute('preload', 'none');"
                                   "  v.setAttribute('src', '" +
                                   src +
                                   "');"
                                   "  app.appendChild(v);" +
                                   readyBeacon("kuaishou", id) + "}, 600);";
        // A page that opens another note in a new window when it is clicked anywhere.
        const std::string opener =
            id.rfind("popup", 0) == 0
                ? "<a id=\"open\" href=\"/short-video/3xdemo02\" target=\"_blank\" "
                  "style=\"position:fixed;left:0;top:0;right:0;bottom:0\">看看别的</a>"
                : "";
        return page("快手", "", opener + "<div id=\"app\"></div><script>" + script + "</script>");
    }

    // The image note of the fixture with its addresses on the demo's media host.
    static std::string xiaohongshuImageNote(const DemoSites& s)
    {
        const std::string media =
            "http:\\u002F\\u002F127.0.0.1:" + std::to_string(s.m_mediaPort) + "\\u002Fmedia\\u002F";
        std::string page = fixture("xiaohongshu_image_note.html");
        const std::pair<const char*, const char*> hosts[] = {
            {"http:\\u002F\\u002Fsns-webpic-qc.xhscdn."
             "com\\u002F202312121530\\u002F0a1b2c3d4e5f\\u002F",
             ""},
            {"http:\\u002F\\u002Fsns-video-bd.xhscdn.com\\u002Fstream\\u002F110\\u002F258\\u002F",
             ""},
            {"http:\\u002F\\u002Fsns-video-hw.xhscdn.com\\u002Fstream\\u002F110\\u002F258\\u002F",
             "backup-"},
            {"http:\\u002F\\u002Fci.xiaohongshu.com\\u002F", "original-"}};
        for (const auto& [host, prefix] : hosts)
            page = replaceAll(page, host, media + prefix);
        return replaceAll(page, "</body>",
                          "<script>" + readyBeacon("xiaohongshu", kXiaohongshuImageNoteId) +
                              "</script></body>");
    }

    // The 2025 notes: an empty title, their state written as a script literal.
    static std::string xiaohongshuNote2025(const DemoSites& s, const std::string& id)
    {
        const std::string media =
            "http:\\u002F\\u002F127.0.0.1:" + std::to_string(s.m_mediaPort) + "\\u002Fmedia\\u002F";
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        const std::string signedVideo =
            media + XiaohongshuSignedVideoName() + "?sign=9f2c4e6a0b1d3f5e7a9c8b6d4f2e0a1c";
        std::string head;
        std::string note;
        if (id == kXiaohongshuSignedNoteId) {
            // The page writes the '&' of its attribute as a reference, as the browser does.
            head = "<meta name=\"og:type\" content=\"video\"><meta name=\"og:title\" content=\"" +
                   titleOf(kXiaohongshuTitles, id, "") +
                   " - 小红书\"><meta name=\"og:image\" content=\"" + secure +
                   XiaohongshuSignedCoverName() + "\"><meta name=\"og:video\" content=\"" +
                   signedVideo + "&amp;t=65f1d0b0\">";
            note = "{\"noteId\":" + jsonText(id) +
                   ",\"type\":\"video\",\"title\":\"\",\"desc\":\"下班后去海边走了走\\n风很舒服\","
                   "\"video\":{\"media\":{\"stream\":{\"h264\":[{\"masterUrl\":\"" +
                   signedVideo + "&t=65f1d0b0\",\"backupUrls\":[\"" + media + "xhs-" + id +
                   "-backup.mp4\"]}],\"h265\":[],\"av1\":[]}}},\"noteFlags\":undefined}";
        } else if (id == kXiaohongshuScriptStateId) {
            head = "<meta name=\"og:type\" content=\"article\">";
            note = "{\"noteId\":" + jsonText(id) +
                   ",\"type\":\"normal\",\"title\":\"\",\"desc\":\"湖边散步的下午\\n风有点大\","
                   "\"imageList\":[{\"urlDefault\":\"" +
                   media + XiaohongshuScriptStatePictureName(1) +
                   "\",\"livePhoto\":false,\"stream\":{},},{\"urlDefault\":\"" + media +
                   XiaohongshuScriptStatePictureName(2) +
                   "\",\"livePhoto\":false,\"stream\":{}}],\"noteFlags\":undefined}";
        } else {
            head = "<meta name=\"og:type\" content=\"video\"><meta name=\"og:video\" content=\"" +
                   media + "xhs-" + id + ".mp4\">";
            note = "oops";
        }
        const std::string state =
            "{\"global\":{\"serverTime\":1710409800123,\"grayModeConfig\":undefined},"
            "\"feed\":{\"mfStatistics\":{\"timestamp\":NaN}},\"note\":{\"currentNoteId\":" +
            jsonText(id) + ",\"noteDetailMap\":{" + jsonText(id) +
            ":{\"comments\":{\"list\":[],},\"note\":" + note +
            "}},\"rootCommentIdList\":new Map([]),\"serverRequestInfo\":{\"state\":\"success\"}}}";
        return page("小红书", head,
                    "<div id=\"app\"><h3>小红书</h3></div><script>window.__INITIAL_STATE__=" +
                        state + "</script><script>" + readyBeacon("xiaohongshu", id) + "</script>");
    }

    static std::string xiaohongshuPage(const DemoSites& s, const std::string& id)
    {
        if (id == kXiaohongshuImageNoteId)
            return xiaohongshuImageNote(s);
        if (id == kXiaohongshuSignedNoteId || id == kXiaohongshuScriptStateId ||
            id == kXiaohongshuBrokenStateId)
            return xiaohongshuNote2025(s, id);
        // A note whose media host is down names a loopback port nothing listens on.
        const bool down = id.rfind("closed", 0) == 0;
        const std::string plain =
            "http:\\u002F\\u002F127.0.0.1:" + std::to_string(down ? kClosedPort : s.m_mediaPort) +
            "\\u002Fmedia\\u002F";
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(down ? kClosedPort : s.m_secureMediaPort) +
            "/media/";
        const std::string cover = secure + XiaohongshuCoverName(id);
        const std::string title = titleOf(kXiaohongshuTitles, id, "小红书笔记");
        const std::string state =
            "{\"global\":{\"serverTime\":1702300000123},\"user\":{\"loggedIn\":false},"
            "\"note\":{\"currentNoteId\":" +
            jsonText(id) + ",\"noteDetailMap\":{" + jsonText(id) +
            ":{\"comments\":{\"list\":[]},\"note\":{\"type\":\"video\",\"noteId\":" + jsonText(id) +
            ",\"title\":" + jsonText(title) +
            ",\"desc\":\"演示笔记\",\"user\":{\"nickname\":\"阿楠\\u002F旅行\"},"
            "\"video\":{\"media\":{\"stream\":{\"h264\":[{\"masterUrl\":\"" +
            plain + XiaohongshuVideoName(id) + "\"}]}}}}}}}}";
        return page(title + " - 小红书",
                    "<meta name=\"og:type\" content=\"video\"><meta name=\"og:image\" content=\"" +
                        cover + "\"><meta name=\"og:video\" content=\"" + plain +
                        XiaohongshuVideoName(id) + "\">",
                    // The note-cover element shows a small preview of og:image.
                    "<div id=\"app\"><div class=\"player-el\" elementtiming=\"note-cover\" "
                    "style=\"background-image:url(" +
                        secure + "xhs-" + id +
                        "-preview.webp);height:120px;background-size:cover\"></div><h3>" + title +
                        "</h3></div><script>window.__INITIAL_STATE__=" + state +
                        "</script><script>" + readyBeacon("xiaohongshu", id) + "</script>");
    }

    // The old form's answer: every segment with its backup address; the second one's first
    // address is refused.
    static std::string bilibiliSegments(const DemoSites& s, const std::string& id)
    {
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        std::string durl;
        for (int n = 1; n <= kSegmentCount; ++n) {
            const std::string name = BilibiliSegmentName(id, n);
            const std::string first =
                n == 2 ? name.substr(0, name.size() - 4) + "-forbidden.flv" : name;
            durl += std::string(n > 1 ? "," : "") + "{\"order\":" + std::to_string(n) +
                    ",\"length\":" + std::to_string(BilibiliSegmentSeconds(n) * 1000) +
                    ",\"size\":" + std::to_string(s.mediaBytes(name).size()) +
                    ",\"ahead\":\"\",\"vhead\":\"\",\"url\":\"" + secure + first +
                    "?deadline=1702300000\\u0026os=hwbv\",\"backup_url\":[\"" + secure + name +
                    "?deadline=1702300000\\u0026os=ks3cbv\"]}";
        }
        return "{\"code\":0,\"message\":\"0\",\"ttl\":1,\"data\":{\"from\":\"local\","
               "\"result\":\"suee\",\"quality\":16,\"format\":\"flv360\",\"timelength\":4000,"
               "\"accept_format\":\"flv360\",\"accept_quality\":[16],\"video_codecid\":7,"
               "\"durl\":[" +
               durl + "]}}";
    }

    static std::string bilibiliDash(const DemoSites& s, const std::string& id)
    {
        const std::string secure =
            "https://127.0.0.1:" + std::to_string(s.m_secureMediaPort) + "/media/";
        return "{\"code\":0,\"message\":\"0\",\"data\":{\"quality\":80,\"dash\":{\"duration\":3,"
               "\"video\":[{\"id\":64,\"baseUrl\":\"" +
               secure + "low.m4s\",\"bandwidth\":600000},{\"id\":80,\"baseUrl\":\"" + secure +
               BilibiliVideoName(id) +
               "\",\"bandwidth\":2100000}],\"audio\":[{\"id\":30280,\"baseUrl\":\"" + secure +
               BilibiliAudioName(id) + "\",\"bandwidth\":192000}]}}}";
    }

    // The page's state: a multi-part video lists its parts. As on the site's own pages, the
    // script removes itself from the document once it has run: only the page's variable keeps
    // the state.
    static std::string bilibiliState(const std::string& id, int p)
    {
        std::string pages;
        for (int n = 1; id == kMultiPartId && n <= kMultiPartCount; ++n)
            pages += std::string(n > 1 ? "," : "") + "{\"cid\":" + std::to_string(1400000 + n) +
                     ",\"page\":" + std::to_string(n) +
                     ",\"from\":\"vupload\",\"part\":" + jsonText(kPartTitles[n - 1]) +
                     ",\"duration\":3,\"vid\":\"\",\"weblink\":\"\","
                     "\"dimension\":{\"width\":160,\"height\":120,\"rotate\":0}}";
        return "<script>window.__INITIAL_STATE__={\"aid\":1400000,\"bvid\":" + jsonText(id) +
               ",\"p\":" + std::to_string(p) + ",\"videoData\":{\"bvid\":" + jsonText(id) +
               ",\"videos\":" + std::to_string(id == kMultiPartId ? kMultiPartCount : 1) +
               ",\"title\":" + jsonText(titleOf(kBilibiliTitles, id, "B站视频")) + ",\"pages\":[" +
               pages +
               "]}};(function(){var s;(s=document.currentScript||document.scripts[document.scripts."
               "length-1]).parentNode.removeChild(s);}());</script>";
    }

    static std::string bilibiliPage(const DemoSites& s, const std::string& id, int p)
    {
        const std::string title = titleOf(kBilibiliTitles, id, "B站视频") + "_哔哩哔哩_bilibili";
        // Each part of a multi-part video has streams of its own.
        const std::string streamsId =
            id == kMultiPartId ? id + "-p" + std::to_string(std::max(p, 1)) : id;
        const std::string playInfo =
            id == kSegmentedId ? bilibiliSegments(s, id) : bilibiliDash(s, streamsId);
        // The site writes its title element with attributes, and names a scaled cover.
        const std::string coverSuffix = id.rfind("BV1sg", 0) == 0 ? "@100w_100h_1c.png" : "";
        return replaceAll(page(title,
                               "<meta property=\"og:image\" content=\"//127.0.0.1:" +
                                   std::to_string(s.m_secureMediaPort) + "/media/" +
                                   BilibiliCoverName(id) + coverSuffix +
                                   "\"><meta property=\"og:url\" "
                                   "content=\"https://www.bilibili.com/video/" +
                                   id + "/\"><script>window.__playinfo__=" + playInfo + "</script>",
                               "<div id=\"app\"><h3>" + title + "</h3></div>" +
                                   bilibiliState(id, p) + "<script>" + readyBeacon("bilibili", id) +
                                   "</script>"),
                          "<title>", "<title data-vue-meta=\"true\">");
    }
};

namespace {

void html(httplib::Response& res, const std::string& body)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/html; charset=utf-8");
}

std::string hostOf(const httplib::Request& req)
{
    std::string host = req.get_header_value("Host");
    return host.substr(0, host.find(':'));
}

void serveMedia(httplib::Server& server, DemoSites& sites)
{
    server.Get(R"(/media/([^/?]+))", [&sites](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (name.find("gone") != std::string::npos) {
            res.status = 404; // a media host that lost the file
            return;
        }
        if (name.find("forbidden") != std::string::npos) {
            sites.record("media-refused " + name);
            res.status = 403; // an expired or refused address
            return;
        }
        // A signed address's host refuses a query it does not know, as CDNs that check the
        // signature do.
        if (name.find("signed") != std::string::npos &&
            (req.params.size() != 2 || req.get_param_value("sign").empty() ||
             req.get_param_value("t").empty())) {
            sites.record("media-refused " + req.target);
            res.status = 403;
            return;
        }
        sites.record("media-begin " + name);
        if (name.find("drip") != std::string::npos) {
            // A media host that drips one byte every 5 s, four in all.
            res.set_content_provider(
                1000000, "application/octet-stream",
                [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // At most four bytes: then the host breaks the connection.
                    if (offset >= 4 || !sink.write("x", 1))
                        return false;
                    for (int i = 0; i < 500 && sink.is_writable(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return sink.is_writable();
                },
                [&sites, name](bool) { sites.record("media-end " + name); });
            return;
        }
        const auto bytes = std::make_shared<std::string>(sites.mediaBytes(name));
        res.set_content_provider(
            bytes->size(), mediaType(name),
            [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                return sink.write(bytes->data() + offset, std::min<std::size_t>(length, 65536));
            },
            [&sites, name](bool) { sites.record("media-end " + name); });
    });
}

template <typename Server> int start(Server& server, std::vector<std::thread>& threads)
{
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("a demo server cannot listen");
    threads.emplace_back([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

} // namespace

DemoSites::DemoSites(const std::filesystem::path& certFolder) : m_impl(std::make_unique<Impl>())
{
    const TestCertificates certs = makeTestCertificates(certFolder);
    m_caFile = certs.caFile;
    m_impl->pages = std::make_unique<httplib::SSLServer>(certs.serverCertFile.c_str(),
                                                         certs.serverKeyFile.c_str());
    m_impl->secureMedia = std::make_unique<httplib::SSLServer>(certs.serverCertFile.c_str(),
                                                               certs.serverKeyFile.c_str());
    m_impl->media = std::make_unique<httplib::Server>();
    m_impl->shortLinks = std::make_unique<httplib::Server>();
    if (!m_impl->pages->is_valid() || !m_impl->secureMedia->is_valid())
        throw std::runtime_error("the demo servers have no usable certificate");

    ServeDemoLists(*m_impl->pages, *this);
    servePages(*m_impl->pages, "page ");
    servePages(*m_impl->shortLinks, "plain page ");
    serveMedia(*m_impl->media, *this);
    serveMedia(*m_impl->secureMedia, *this);
    m_pagePort = start(*m_impl->pages, m_impl->threads);
    m_shortLinkPort = start(*m_impl->shortLinks, m_impl->threads);
    m_mediaPort = start(*m_impl->media, m_impl->threads);
    m_secureMediaPort = start(*m_impl->secureMedia, m_impl->threads);
}

void DemoSites::servePages(httplib::Server& server, const std::string& event)
{
    server.Get(R"(/(.*))", [this, event](const httplib::Request& req, httplib::Response& res) {
        const std::string host = hostOf(req);
        const std::string path = req.matches[1];
        record(event + host + req.target);
        holdPage(path);
        auto after = [&](const std::string& prefix) {
            return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
        };
        auto trimSlash = [](std::string s) { return s.substr(0, s.find('/')); };
        if (path == "__ready") {
            record("ready " + req.get_param_value("site") + " " + req.get_param_value("id"));
            res.set_content("", "text/plain");
        } else if (path == "favicon.ico") {
            res.status = 404;
        } else if (host == "v.douyin.com" &&
                   "https://v.douyin.com/" + trimSlash(path) + "/" == kDemoCreatorShareLink) {
            res.set_redirect(std::string("https://www.douyin.com/user/") + kDemoCreatorSecUid +
                             "?previous_page=app_code_link");
        } else if (host == "v.douyin.com" &&
                   "https://v.douyin.com/" + trimSlash(path) + "/" == kDemoMixShareLink) {
            res.set_redirect(std::string("https://www.douyin.com/collection/") + kDemoMixId +
                             "?previous_page=app_code_link");
        } else if (host == "v.douyin.com") {
            res.set_redirect("https://www.douyin.com/video/" + trimSlash(path) +
                             "?previous_page=app_code_link");
        } else if (host == "v.kuaishou.com") {
            res.set_redirect("https://www.kuaishou.com/short-video/" + trimSlash(path));
        } else if (host == "b23.tv") {
            res.set_redirect("https://www.bilibili.com/video/" + trimSlash(path) +
                             "?share_source=copy_web");
        } else if (host == "www.iesdouyin.com" && !after("share/video/").empty()) {
            res.set_redirect("https://www.douyin.com/video/" + trimSlash(after("share/video/")));
        } else if (host == "xhslink.com") {
            res.set_redirect("https://www.xiaohongshu.com/explore/" + trimSlash(path));
        } else if (host == "www.kuaishou.com" && after("short-video/").rfind("refused", 0) == 0) {
            res.status = 429;
            html(res, page("请求过于频繁", "", "<p>请稍后再试</p>"));
        } else if (host == "www.douyin.com" && path == "aweme/v1/web/aweme/detail/") {
            res.set_header("Cache-Control", "no-store");
            res.set_header("Content-Encoding", "gzip");
            res.set_content(
                Gzip(DemoSitesAccess::douyinDetail(*this, req.get_param_value("aweme_id"))),
                "application/json; charset=utf-8");
        } else if (host == "www.douyin.com" && path == "aweme/v1/web/aweme/post/") {
            const int cursor = std::atoi(req.get_param_value("max_cursor").c_str());
            res.set_header("Cache-Control", "no-store");
            if (req.get_param_value("sec_user_id") == kDemoRefusingCreatorSecUid && cursor > 1) {
                res.status = 429;
                res.set_content("", "application/json");
            } else {
                res.set_header("Content-Encoding", "gzip");
                res.set_content(
                    Gzip(DemoSitesAccess::douyinPostList(*this, req.get_param_value("sec_user_id"),
                                                         std::max(1, cursor))),
                    "application/json; charset=utf-8");
            }
        } else if (host == "www.douyin.com" && path == "aweme/v1/web/mix/aweme/") {
            const int cursor = std::atoi(req.get_param_value("cursor").c_str());
            res.set_header("Cache-Control", "no-store");
            res.set_content(DemoSitesAccess::douyinMixList(*this, std::max(1, cursor)),
                            "application/json; charset=utf-8");
        } else if (host == "www.douyin.com" &&
                   trimSlash(after("user/")) == kDemoVerifyingCreatorSecUid &&
                   req.has_param("challenged")) {
            html(res,
                 page("验证码中间页", "",
                      "<div id=\"app\"><p>请完成下列验证后继续：按住左边按钮拖动完成上方拼图</p>"
                      "</div>"));
        } else if (host == "www.douyin.com" &&
                   !DemoSitesAccess::douyinCreatorPage(trimSlash(after("user/"))).empty()) {
            html(res, DemoSitesAccess::douyinCreatorPage(trimSlash(after("user/"))));
        } else if (host == "www.douyin.com" && trimSlash(after("collection/")) == kDemoMixId) {
            html(res, DemoSitesAccess::douyinMixPage());
        } else if (host == "sso.douyin.com") {
            html(res, page("登录抖音", "", "<div id=\"app\"><p>扫码登录</p></div>"));
        } else if (host == "www.douyin.com" && trimSlash(after("video/")) == kEndlessRedirectId) {
            const int hop = std::atoi(req.get_param_value("hop").c_str());
            res.set_redirect(std::string("/video/") + kEndlessRedirectId +
                             "?hop=" + std::to_string(hop + 1));
        } else if (host == "www.douyin.com" && !after("video/").empty()) {
            html(res, DemoSitesAccess::douyinPage(*this, trimSlash(after("video/"))));
        } else if (host == "www.kuaishou.com" && !after("short-video/").empty()) {
            html(res, DemoSitesAccess::kuaishouPage(*this, trimSlash(after("short-video/"))));
        } else if (host == "www.xiaohongshu.com" && !after("explore/").empty()) {
            html(res, DemoSitesAccess::xiaohongshuPage(*this, trimSlash(after("explore/"))));
        } else if (host == "www.bilibili.com" && !after("video/").empty()) {
            html(res, DemoSitesAccess::bilibiliPage(*this, trimSlash(after("video/")),
                                                    std::atoi(req.get_param_value("p").c_str())));
        } else {
            res.status = 404;
            html(res, page("404", "", "<p>没有这个页面</p>"));
        }
        const std::string script = pageScript(path);
        if (const auto body = res.body.find("<body>"); !script.empty() && body != std::string::npos)
            res.body.insert(body + 6, "<script>" + script + "</script>");
    });
}

void DemoSites::setPageScript(const std::string& path, const std::string& script)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pageScripts[path] = script;
}

std::string DemoSites::pageScript(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_pageScripts.find(path);
    return it != m_pageScripts.end() ? it->second : std::string();
}

void DemoSites::setPageDelay(const std::string& path, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pageDelays[path] = delay;
}

void DemoSites::holdPage(const std::string& path) const
{
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const auto it = m_pageDelays.find(path); it != m_pageDelays.end())
            delay = it->second;
    }
    // In short steps, so that the servers can stop meanwhile.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!m_stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

DemoSites::~DemoSites()
{
    m_stopping = true;
    m_impl->pages->stop();
    m_impl->shortLinks->stop();
    m_impl->media->stop();
    m_impl->secureMedia->stop();
    for (std::thread& t : m_impl->threads)
        t.join();
}

std::string DemoSites::browserArgs(bool plainShortLinks) const
{
    const std::string to = "127.0.0.1:" + std::to_string(m_pagePort);
    const std::string plain = "127.0.0.1:" + std::to_string(m_shortLinkPort);
    std::string rules;
    // Share links name the short-link hosts with the plain scheme. Douyin's is always asked
    // securely (the browser knows the domain as secure only); the others answer their plain
    // address too, and with `plainShortLinks` only that one, so that the browser cannot move
    // to a secure address of theirs.
    for (const char* host : {"v.douyin.com", "v.kuaishou.com", "xhslink.com"})
        rules += std::string("MAP ") + host + ":80 " + plain + ", ";
    if (plainShortLinks)
        for (const char* host : {"v.kuaishou.com", "xhslink.com"})
            rules += std::string("MAP ") + host + ":443 " + plain + ", ";
    for (const char* host :
         {"www.douyin.com", "v.douyin.com", "www.kuaishou.com", "v.kuaishou.com",
          "www.xiaohongshu.com", "xhslink.com", "www.bilibili.com", "b23.tv", "www.iesdouyin.com"})
        rules += std::string("MAP ") + host + " " + to + ", ";
    for (const char* host : kDemoListHosts)
        rules += std::string("MAP ") + host + " " + to + ", ";
    rules += "MAP sso.douyin.com " + to + ", "; // the login page of the list tests
    return "\"--host-resolver-rules=" + rules + offlineHostRules() +
           "\" --ignore-certificate-errors";
}

void DemoSites::setMediaForExtension(const std::string& extension, const std::string& bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_mediaByExtension[extension] = bytes;
}

std::string DemoSites::mediaBytes(const std::string& name) const
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& [extension, bytes] : m_mediaByExtension)
            if (name.size() >= extension.size() &&
                name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
                return bytes;
    }
    // Bilibili's picture and sound streams, unless the item's streams are meant broken.
    const auto endsWith = [&name](const std::string& end) {
        return name.size() >= end.size() &&
               name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    for (int n = 1; n <= kSegmentCount; ++n)
        if (name == BilibiliSegmentName(kSegmentedId, n) &&
            !MakeMuxedClip(ClipContainer::Flv, BilibiliSegmentSeconds(n), n).empty())
            return MakeMuxedClip(ClipContainer::Flv, BilibiliSegmentSeconds(n), n);
    if (name.find("broken") == std::string::npos) {
        if (endsWith("-video.m4s") && !MakeDashStreams().video.empty())
            return MakeDashStreams().video;
        if (endsWith("-audio.m4s") && !MakeDashStreams().audio.empty())
            return MakeDashStreams().audio;
    }
    // A filler that tells the files apart: the first bytes of its type, then the name and a
    // counter, about 48 KiB.
    std::string bytes = mediaHead(mediaType(name));
    for (int i = 0; bytes.size() < 48 * 1024; ++i)
        bytes += name + ":" + std::to_string(i) + "\n";
    return bytes;
}

std::vector<DemoSites::Event> DemoSites::events() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

void DemoSites::record(const std::string& what)
{
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back({t, what});
}

} // namespace testsupport
