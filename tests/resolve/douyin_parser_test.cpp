#include "resolve/uDouyinParser.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace resolve;

namespace {

using Json = nlohmann::ordered_json;

std::string Detail()
{
    return ResolveFixture("douyin_detail.json");
}

// The fixture changed by `edit`, written back as the service would send it.
std::string EditedDetail(const std::function<void(Json&)>& edit)
{
    Json doc = Json::parse(Detail());
    edit(doc);
    return doc.dump();
}

std::string ParseError(const std::string& text)
{
    try {
        ParseDouyinDetail(text);
    } catch (const DouyinParseError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(DouyinParser, EveryFieldTakesTheFirstListEntry)
{
    const TDouyinUrls urls = ParseDouyinDetail(Detail());
    EXPECT_EQ(urls.VideoUrl, "https://v3-web.douyinvod.com/video/play1.mp4?a=6383&br=1024");
    EXPECT_EQ(urls.DownloadUrl, "https://v3-web.douyinvod.com/video/down1.mp4?watermark=1");
    EXPECT_EQ(urls.MusicUrl, "https://sf3.douyinvod.com/obj/music/a.mp3");
    EXPECT_EQ(urls.CoverUrl, "https://p3-pc-sign.douyinpic.com/cover1.jpeg?x-expires=1");
    EXPECT_EQ(urls.DynamicCoverUrl, "https://p3-pc-sign.douyinpic.com/dynamic1.webp");
    EXPECT_EQ(urls.OriginCoverUrl, "https://p3-pc-sign.douyinpic.com/origin1.jpeg");
    EXPECT_EQ(DouyinTitleOf(Detail()), "海边日落 #旅行 #vlog");
    EXPECT_EQ(DouyinVideoIdOf(Detail()), "7301234567890123456");
    EXPECT_NE(Detail().find(kDouyinCaptureMarker), std::string::npos);
}

TEST(DouyinParser, WholeAddressListsForTheFallbacks)
{
    const TDouyinUrls urls = ParseDouyinDetail(Detail());
    EXPECT_EQ(urls.VideoUrls, (std::vector<std::string>{
                                  "https://v3-web.douyinvod.com/video/play1.mp4?a=6383&br=1024",
                                  "https://v26-web.douyinvod.com/video/play2.mp4?a=6383"}));
    EXPECT_EQ(urls.MusicUrls,
              (std::vector<std::string>{"https://sf3.douyinvod.com/obj/music/a.mp3",
                                        "https://sf6.douyinvod.com/obj/music/b.mp3"}));
    EXPECT_EQ(urls.CoverUrls.size(), 2u);
    EXPECT_TRUE(urls.Images.empty());
}

TEST(DouyinParser, ImagePostPicturesAndLiveClips)
{
    const std::string post = ResolveFixture("douyin_image_post.json");
    const TDouyinUrls urls = ParseDouyinDetail(post);
    ASSERT_EQ(urls.Images.size(), 3u);
    const std::string host = "https://p3-pc-sign.douyinpic.com/tos-cn-i-0813c001/";
    // The display list, which has no watermark, first; then the download list, which has.
    ASSERT_EQ(urls.Images[0].Urls.size(), 5u);
    EXPECT_EQ(urls.Images[0].Urls[0],
              host +
                  "oQAbc01live~tplv-dy-aweme-images:q75.webp?x-expires=1703500000&x-signature=a1");
    EXPECT_EQ(urls.Images[0].Urls[2], "https://p9-pc-sign.douyinpic.com/tos-cn-i-0813c001/"
                                      "oQAbc01live~tplv-dy-aweme-images:q75.jpeg?x-expires="
                                      "1703500000&x-signature=a3");
    EXPECT_EQ(urls.Images[0].Urls[3], host + "oQAbc01live~tplv-dy-aweme-images-v2:3000:3000:q75."
                                             "webp?x-expires=1703500000&x-signature=d1");
    ASSERT_EQ(urls.Images[0].ClipUrls.size(), 2u);
    EXPECT_EQ(urls.Images[0].ClipUrls[0].rfind("https://v3-web.douyinvod.com/", 0), 0u);
    // A null video and an absent one: still pictures.
    EXPECT_TRUE(urls.Images[1].ClipUrls.empty());
    EXPECT_TRUE(urls.Images[2].ClipUrls.empty());
    EXPECT_EQ(urls.Images[2].Urls[0].find(host + "oQAbc03still"), 0u);
    // The music and the cover as for a video; play_addr is the music again.
    EXPECT_EQ(urls.MusicUrl,
              "https://sf5-hl-cdn-tos.douyinstatic.com/obj/ies-music/7302000000000000099.mp3");
    EXPECT_EQ(urls.CoverUrl.rfind(host + "oQAbc01live~", 0), 0u);
    EXPECT_EQ(urls.VideoUrl, urls.MusicUrl);
    EXPECT_EQ(DouyinTitleOf(post), "周末的山野 #徒步 #实况照片");
}

TEST(DouyinParser, ImagesOfOddKinds)
{
    const struct
    {
        const char* what;
        const char* images; // the JSON value of aweme_detail.images; nullptr: absent
        std::vector<std::vector<std::string>> urls;
        std::vector<std::size_t> clips;
    } cases[] = {
        {"absent", nullptr, {}, {}},
        {"null", "null", {}, {}},
        {"an object", R"({"url_list":["a"]})", {}, {}},
        {"a text", R"("a")", {}, {}},
        {"empty", "[]", {}, {}},
        {"elements of other kinds keep their place",
         R"([null,5,"x",{"url_list":["a"]}])",
         {{}, {}, {}, {"a"}},
         {0, 0, 0, 0}},
        {"entries that are empty or no text are left out",
         R"([{"url_list":["",5,null,"a","a"],"download_url_list":null}])",
         {{"a"}},
         {0}},
        {"download list of another kind",
         R"([{"download_url_list":{"x":1},"url_list":["a"]}])",
         {{"a"}},
         {0}},
        {"the display list first, whichever the answer writes first; no address twice",
         R"([{"download_url_list":["w1","a"],"url_list":["a","b"]},{"download_url_list":["w"]}])",
         {{"a", "b", "w1"}, {"w"}},
         {0, 0}},
        {"clips of odd kinds",
         R"([{"url_list":["a"],"video":"v"},{"url_list":["b"],"video":{"play_addr":null}},)"
         R"({"url_list":["c"],"video":{"play_addr":{"url_list":[]}}},)"
         R"({"url_list":["d"],"video":{"play_addr":{"url_list":["d1",7,"d2"]}}}])",
         {{"a"}, {"b"}, {"c"}, {"d"}},
         {0, 0, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TDouyinUrls urls = ParseDouyinDetail(EditedDetail([&c](Json& doc) {
            if (c.images)
                doc["aweme_detail"]["images"] = Json::parse(c.images);
        }));
        ASSERT_EQ(urls.Images.size(), c.urls.size());
        for (std::size_t i = 0; i < urls.Images.size(); ++i) {
            EXPECT_EQ(urls.Images[i].Urls, c.urls[i]);
            EXPECT_EQ(urls.Images[i].ClipUrls.size(), c.clips[i]);
        }
    }
}

// An answer that lists its renditions in video.bit_rate: 1080p H.264 at 30 fps, 720p H.264
// (which play_addr names too) and 1080p H.265 at 60 fps, in that order.
std::string BitRateDetail()
{
    return ResolveFixture("douyin_bit_rate.json");
}

std::string EditedBitRates(const std::function<void(Json&)>& edit)
{
    Json doc = Json::parse(BitRateDetail());
    edit(doc["aweme_detail"]["video"]);
    return doc.dump();
}

TEST(DouyinParser, TheRenditionOfEachQualityThenPlayAddrAsTheLastFallback)
{
    const std::string playAddr720 = "https://v3-web.douyinvod.com/video/play720.mp4?a=6383&br=1101";
    const std::string playAddr720b = "https://v26-web.douyinvod.com/video/play720b.mp4?a=6383";
    const struct
    {
        VideoQuality quality;
        const char* gear;
        const char* firstUrlHolds;
    } cases[] = {
        {VideoQuality::Best, "1080_1_1", "b1080"},
        {VideoQuality::Compatible, "normal_1080_0", "h1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gear);
        const TDouyinUrls urls = ParseDouyinDetail(BitRateDetail(), c.quality);
        EXPECT_EQ(urls.Gear.Name, c.gear);
        ASSERT_EQ(urls.VideoUrls.size(), 5u);
        EXPECT_EQ(urls.VideoUrl, urls.VideoUrls[0]);
        EXPECT_NE(urls.VideoUrls[0].find(c.firstUrlHolds), std::string::npos);
        EXPECT_EQ(urls.VideoUrls[0].rfind("https://v5-dy-o-abtest.zjcdn.com/", 0), 0u);
        EXPECT_EQ(urls.VideoUrls[1].rfind("https://v26-web.douyinvod.com/", 0), 0u);
        EXPECT_EQ(urls.VideoUrls[2].rfind("https://www.douyin.com/aweme/v1/play/", 0), 0u);
        EXPECT_EQ(urls.VideoUrls[3], playAddr720);
        EXPECT_EQ(urls.VideoUrls[4], playAddr720b);
        // The other fields as for any answer.
        EXPECT_EQ(urls.MusicUrl, "https://sf3.douyinvod.com/obj/music/a.mp3");
        EXPECT_EQ(urls.CoverUrl, "https://p3-pc-sign.douyinpic.com/cover1.jpeg?x-expires=1");
    }
    const TDouyinUrls best = ParseDouyinDetail(BitRateDetail());
    EXPECT_EQ(best.Gear.Name, "1080_1_1"); // the default
    EXPECT_EQ(best.Gear.Width, 1080);
    EXPECT_EQ(best.Gear.Height, 1920);
    EXPECT_EQ(best.Gear.Fps, 60);
    EXPECT_EQ(best.Gear.BitRate, 1803000);
    EXPECT_TRUE(best.Gear.H265);
    EXPECT_EQ(douyinLogLines(best).back(), "画质: 1080x1920 60fps H.265 1803kbps（1080_1_1）");
    EXPECT_EQ(douyinLogLines(best)[0], "视频地址: " + best.VideoUrl);
}

// Resolution first (width by height), then frame rate, then bit rate; the first listed of
// equals. Compatible looks at the H.264 ones only.
TEST(DouyinParser, RenditionOrderTable)
{
    const auto gear = [](const char* name, int w, int h, int fps, int rate, int h265) {
        return Json{{"gear_name", name},
                    {"bit_rate", rate},
                    {"FPS", fps},
                    {"is_h265", h265},
                    {"play_addr",
                     {{"width", w}, {"height", h}, {"url_list", {std::string(name) + ".mp4"}}}}};
    };
    const struct
    {
        const char* what;
        Json gears;
        const char* best;
        const char* compatible; // "" takes play_addr
    } cases[] = {
        {"resolution beats frame rate and bit rate",
         {gear("a", 720, 1280, 60, 9000000, 0), gear("b", 1080, 1920, 25, 800000, 0)},
         "b",
         "b"},
        {"frame rate beats bit rate at one resolution",
         {gear("a", 1080, 1920, 30, 4000000, 0), gear("b", 1080, 1920, 60, 2000000, 0)},
         "b",
         "b"},
        {"bit rate last",
         {gear("a", 1080, 1920, 30, 2000000, 0), gear("b", 1080, 1920, 30, 3000000, 0)},
         "b",
         "b"},
        {"the first of equals",
         {gear("a", 1080, 1920, 30, 2000000, 0), gear("b", 1080, 1920, 30, 2000000, 0)},
         "a",
         "a"},
        {"a landscape 4K H.265 over a portrait 1080p H.264",
         {gear("h264", 1080, 1920, 30, 2000000, 0), gear("4k", 3840, 2160, 30, 9000000, 1)},
         "4k",
         "h264"},
        {"only H.265: compatible keeps play_addr", {gear("a", 1080, 1920, 30, 1, 1)}, "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = EditedBitRates([&c](Json& video) { video["bit_rate"] = c.gears; });
        EXPECT_EQ(ParseDouyinDetail(text, VideoQuality::Best).Gear.Name, c.best);
        const TDouyinUrls compatible = ParseDouyinDetail(text, VideoQuality::Compatible);
        EXPECT_EQ(compatible.Gear.Name, c.compatible);
        if (std::string(c.compatible).empty()) {
            EXPECT_EQ(compatible.VideoUrl,
                      "https://v3-web.douyinvod.com/video/play720.mp4?a=6383&br=1101");
            EXPECT_EQ(compatible.VideoUrls.size(), 2u);
            EXPECT_EQ(douyinLogLines(compatible).size(), 6u);
        }
    }
}

// Renditions the way real answers vary them, and lists that hold none: what cannot be read
// counts as 0 or as missing; no usable entry leaves play_addr, as for an answer without
// bit_rate.
TEST(DouyinParser, RenditionsOfOddKinds)
{
    const std::string playAddr = "https://v3-web.douyinvod.com/video/play720.mp4?a=6383&br=1101";
    const struct
    {
        const char* what;
        const char* bitRate; // the JSON value of video.bit_rate; nullptr: absent
        const char* url;     // the video address taken
        VideoQuality quality = VideoQuality::Best;
    } cases[] = {
        {"absent", nullptr, playAddr.c_str()},
        {"null", "null", playAddr.c_str()},
        {"empty", "[]", playAddr.c_str()},
        {"an object", R"({"play_addr":{"url_list":["x"]}})", playAddr.c_str()},
        {"entries without addresses", R"([null,5,{"FPS":60},{"play_addr":{"url_list":[]}}])",
         playAddr.c_str()},
        {"numbers written as text, the size on the entry",
         R"([{"FPS":"30","width":720,"height":1280,"play_addr":{"url_list":["s"]}},)"
         R"({"FPS":"60","bit_rate":"100","width":"720","height":"1280",)"
         R"("play_addr":{"url_list":["t"]}}])",
         "t"},
        {"is_bytevc1 alone marks H.265, a boolean as well",
         R"([{"is_bytevc1":1,"FPS":60,"play_addr":{"url_list":["v"]}},)"
         R"({"is_h265":true,"FPS":50,"play_addr":{"url_list":["w"]}},)"
         R"({"FPS":24,"play_addr":{"url_list":["u"]}}])",
         "u", VideoQuality::Compatible},
        {"sizes beyond any screen are no size",
         R"([{"width":1e300,"height":-5,"FPS":30,"play_addr":{"url_list":["huge"]}},)"
         R"({"width":720,"height":1280,"FPS":30,"play_addr":{"url_list":["real"]}}])",
         "real"},
        {"the rendition's own address first, play_addr's once",
         R"([{"play_addr":{"url_list":["https://v3-web.douyinvod.com/video/play720.mp4?a=6383&br=1101"]}}])",
         playAddr.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TDouyinUrls urls = ParseDouyinDetail(EditedBitRates([&c](Json& video) {
                                                       if (c.bitRate)
                                                           video["bit_rate"] =
                                                               Json::parse(c.bitRate);
                                                       else
                                                           video.erase("bit_rate");
                                                   }),
                                                   c.quality);
        EXPECT_EQ(urls.VideoUrl, c.url);
        EXPECT_EQ(urls.VideoUrls.back(), "https://v26-web.douyinvod.com/video/play720b.mp4?a=6383");
        EXPECT_EQ(std::count(urls.VideoUrls.begin(), urls.VideoUrls.end(), playAddr), 1);
    }
}

TEST(DouyinParser, UnusableDocumentsRaiseTheirError)
{
    const struct
    {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "JSON 解析失败"},
        {"not json", "JSON 解析失败"},
        {"[1,2]", "JSON 解析失败"},
        {"\"aweme_detail\"", "JSON 解析失败"},
        {Detail().substr(0, Detail().size() / 2), "JSON 解析失败"},
        {"{\"status_code\":0}", "未找到 aweme_detail 节点"},
        {"{\"aweme_detail\":null,\"status_code\":0}", "未找到 aweme_detail 节点"},
        {"{\"aweme_detail\":[{}],\"status_code\":0}", "未找到 aweme_detail 节点"},
        {"{\"aweme_detail\":\"x\"}", "未找到 aweme_detail 节点"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(ParseError(c.text), c.error);
    }
}

TEST(DouyinParser, MissingOrOddMembersLeaveOnlyTheirFieldEmpty)
{
    const struct
    {
        const char* what;
        std::function<void(Json&)> edit;
        TDouyinUrls expected;
    } cases[] = {
        {"empty play_addr list",
         [](Json& d) { d["aweme_detail"]["video"]["play_addr"]["url_list"] = Json::array(); },
         {"", "down1", "a.mp3", "cover1", "dynamic1", "origin1"}},
        {"no music",
         [](Json& d) { d["aweme_detail"].erase("music"); },
         {"play1", "down1", "", "cover1", "dynamic1", "origin1"}},
        {"music is a text",
         [](Json& d) { d["aweme_detail"]["music"] = "none"; },
         {"play1", "down1", "", "cover1", "dynamic1", "origin1"}},
        {"video is null",
         [](Json& d) { d["aweme_detail"]["video"] = nullptr; },
         {"", "", "a.mp3", "", "", ""}},
        {"cover is an array",
         [](Json& d) { d["aweme_detail"]["video"]["cover"] = Json::array(); },
         {"play1", "down1", "a.mp3", "", "dynamic1", "origin1"}},
        {"url_list is an object",
         [](Json& d) {
             d["aweme_detail"]["video"]["dynamic_cover"]["url_list"] = {{"0", "x"}};
         },
         {"play1", "down1", "a.mp3", "cover1", "", "origin1"}},
        {"no url_list",
         [](Json& d) { d["aweme_detail"]["video"]["origin_cover"].erase("url_list"); },
         {"play1", "down1", "a.mp3", "cover1", "dynamic1", ""}},
        {"first entry null",
         [](Json& d) { d["aweme_detail"]["video"]["download_addr"]["url_list"][0] = nullptr; },
         {"play1", "", "a.mp3", "cover1", "dynamic1", "origin1"}},
    };
    const auto holds = [](const std::string& field, const std::string& part) {
        return part.empty() ? field.empty() : field.find(part) != std::string::npos;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TDouyinUrls urls = ParseDouyinDetail(EditedDetail(c.edit));
        EXPECT_TRUE(holds(urls.VideoUrl, c.expected.VideoUrl)) << urls.VideoUrl;
        EXPECT_TRUE(holds(urls.DownloadUrl, c.expected.DownloadUrl)) << urls.DownloadUrl;
        EXPECT_TRUE(holds(urls.MusicUrl, c.expected.MusicUrl)) << urls.MusicUrl;
        EXPECT_TRUE(holds(urls.CoverUrl, c.expected.CoverUrl)) << urls.CoverUrl;
        EXPECT_TRUE(holds(urls.DynamicCoverUrl, c.expected.DynamicCoverUrl));
        EXPECT_TRUE(holds(urls.OriginCoverUrl, c.expected.OriginCoverUrl));
    }
}

TEST(DouyinParser, TitleFromDescElseCaption)
{
    const struct
    {
        const char* doc;
        const char* title;
    } cases[] = {
        {R"({"aweme_detail":{"desc":"","caption":"说明"}})", ""},
        {R"({"aweme_detail":{"caption":"只有说明"}})", "只有说明"},
        {R"({"aweme_detail":{"caption":null}})", ""},
        {R"({"aweme_detail":{}})", ""},
        {R"({"aweme_detail":null})", ""},
        {R"({"aweme_detail":{"desc":"cut)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DouyinTitleOf(c.doc), c.title) << c.doc;
    }
}

TEST(DouyinParser, VideoIdAsTheDocumentWritesIt)
{
    const struct
    {
        const char* doc;
        const char* id;
    } cases[] = {
        {R"({"aweme_detail":{"aweme_id":"7301234567890123456"}})", "7301234567890123456"},
        {R"({"aweme_detail":{"aweme_id":7301234567890123456}})", "7301234567890123456"},
        {R"({"aweme_detail":{"aweme_id":-42}})", "-42"},
        // Beyond 64 bits, and decimals, keep their digits and spelling.
        {R"({"aweme_detail":{"aweme_id":123456789012345678901234}})", "123456789012345678901234"},
        {R"({"aweme_detail":{"aweme_id":1.50E3}})", "1.50E3"},
        {R"({"aweme_detail":{"aweme_id":1,"x":{"aweme_id":2.5}},"aweme_id":3.5})", "1"},
        {R"({"aweme_detail":{"aweme_id":null}})", ""},
        {R"({"aweme_detail":{"aweme_id":{"v":1}}})", ""},
        {R"({"aweme_detail":{}})", ""},
        {R"({"aweme_detail":{"aweme_id":7}, )", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DouyinVideoIdOf(c.doc), c.id) << c.doc;
    }
}

TEST(DouyinParser, LogLinesKeepTheirLabelsWhenEmpty)
{
    TDouyinUrls urls;
    urls.MusicUrl = "m";
    const std::vector<std::string> expected{"视频地址: ", "下载地址: ", "音乐地址: m",
                                            "封面地址: ", "动态封面: ", "原始封面: "};
    EXPECT_EQ(douyinLogLines(urls), expected);
}

TEST(DouyinParser, CaptureSettings)
{
    EXPECT_EQ(douyinCapturePattern(), ".douyin.com/aweme/v1/web/aweme/detail/");
    EXPECT_EQ(std::string(kDouyinCaptureMarker).size(), 17u);
    EXPECT_EQ(std::string(kDouyinCaptureMarker), ",\"status_code\":0}");
}

} // namespace
