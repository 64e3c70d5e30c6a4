#include "resolve/page_sources.h"

#include "fixtures.h"
#include "resolve/json_reading.h"

#include <gtest/gtest.h>

using namespace resolve;

namespace {

TEST(KuaishouPage, VideoTitleAndCoverOfARenderedPage)
{
    const KuaishouPage page = readKuaishouPage(ResolveFixture("kuaishou_page.html"));
    EXPECT_EQ(page.videourl, "http://v2.kwaicdn.com/ksc2/video.mp4?pkey=AAA&tag=1-1702300000&"
                             "clientCacheKey=3x.mp4");
    EXPECT_EQ(page.title, "猫咪第一次见雪快手");
    EXPECT_EQ(page.coverurl,
              "http://p2.a.yximgs.com/upic/2023/12/11/cover.jpg?tag=1&clientCacheKey=abc.jpg");
    EXPECT_EQ(page.source.find("&quot;"), std::string::npos);
    EXPECT_EQ(page.source.find("&amp;"), std::string::npos);
}

TEST(KuaishouPage, MarkerCases)
{
    const struct
    {
        const char* what;
        const char* source;
        const char* video;
        const char* cover;
    } cases[] = {
        {"src after other attributes",
         R"(<video crossorigin="anonymous" class="a" preload="auto" src="HTTPS://v.k/1.mp4"></video>)",
         "http://v.k/1.mp4", ""},
        {"crossorigin not first",
         R"(<video class="a" crossorigin="anonymous" src="https://v.k/1.mp4"></video>)", "", ""},
        {"entities in capitals",
         R"(<video crossorigin="anonymous" src="https://v.k/1.mp4?a=1&AMP;b=2"></video>)"
         R"~(<div style="background-image: url(&QUOT;https://c.k/1.jpg&Quot;)">)~",
         "http://v.k/1.mp4?a=1&b=2", "http://c.k/1.jpg"},
        {"element without its end", R"(<video crossorigin="anonymous" src="https://v.k/1.mp4">)",
         "", ""},
        {"src outside the element",
         R"(<video crossorigin="anonymous" class="x"></video><img src="https://i.k/1.jpg">)", "",
         ""},
        {"cover without the blank after the colon",
         R"~(<div style="background-image:url(&quot;https://c.k/1.jpg&quot;)">)~", "", ""},
        {"cover without a closing quote", R"(<div style="background-image: url(&quot;https://c)",
         "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const KuaishouPage page = readKuaishouPage(c.source);
        EXPECT_EQ(page.videourl, c.video);
        EXPECT_EQ(page.coverurl, c.cover);
    }
}

TEST(XiaohongshuPage, VideoTitleAndCoverOfARenderedPage)
{
    const XiaohongshuPage page = readXiaohongshuPage(ResolveFixture("xiaohongshu_page.html"));
    EXPECT_EQ(page.videourl, "http://sns-video-bd.xhscdn.com/stream/110/259/01e57abc_259.mp4");
    EXPECT_EQ(page.title, "旅行日记");
    // og:image is the full picture; the note-cover element shows a preview of it.
    EXPECT_EQ(page.coverurl, "http://sns-webpic-qc.xhscdn.com/202312/og.jpg");
    EXPECT_EQ(page.coverFallbacks,
              std::vector<std::string>{
                  "http://sns-webpic-qc.xhscdn.com/202312/1040g2sg30abc!nd_dft_wlteh_webp_3"});
    // The note's own stream is the address og:video names.
    EXPECT_TRUE(page.videoFallbacks.empty());
    EXPECT_FALSE(page.stateUnreadable);
    EXPECT_EQ(page.state.rfind("{\"global\":", 0), 0u);
    EXPECT_EQ(page.note.rfind("{\"65770a1b000000003c01\":{\"comments\":", 0), 0u) << page.note;
    EXPECT_EQ(page.source.find("\\u002F"), std::string::npos);
}

TEST(XiaohongshuPage, NoteDetailsAsCompactJsonInDocumentOrder)
{
    const std::string state =
        "{ \"note\" : { \"noteDetailMap\" : { \"n1\" : { \"z\" : 1 , \"a\" : [ true , null ] ,"
        " \"title\" : \"旅行日记\" , \"desc\" : \"say \\\"hi\\\"\\n\\u0001\\u00e9/\\u002f\" } } } "
        "}";
    EXPECT_EQ(NoteDetailTextOf(state), "{\"n1\":{\"z\":1,\"a\":[true,null],\"title\":\"旅行日记\","
                                       "\"desc\":\"say \\\"hi\\\"\\n\\u0001é//\"}}");

    const struct
    {
        const char* state;
        const char* note;
    } cases[] = {
        {R"({"note":{"noteDetailMap":null}})", "null"},
        {R"({"note":{"noteDetailMap":{}}})", "{}"},
        {R"({"note":{"other":1}})", ""},
        {R"({"note":[{"noteDetailMap":{}}]})", ""},
        {R"({"user":{}})", ""},
        {R"(["note"])", ""},
        {R"({"note":{"noteDetailMap":{"a":1})", ""},
        {R"({"note":undefined})", ""},
        // The site's script writes absent values as a bare undefined.
        {R"({"user":undefined,"note":{"noteDetailMap":{"n":{"a":undefined,"title":"t"}}}})",
         R"({"n":{"a":null,"title":"t"}})"},
        {R"({"note":{"noteDetailMap":{"s":"undefined","k":"a\"undefined"}}})",
         R"({"s":"undefined","k":"a\"undefined"})"},
        {R"({"note":{"noteDetailMap":{"v":undefinedX}}})", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoteDetailTextOf(c.state), c.note) << c.state;
    }
}

TEST(XiaohongshuPage, TitleIsTheFirstTitleInsideTheNoteDetails)
{
    const struct
    {
        const char* what;
        const char* state;
        const char* title;
    } cases[] = {
        {"an earlier nested title wins",
         R"({"note":{"noteDetailMap":{"n1":{"x":1,"comments":{"a":0,"title":"评论区"},"note":{"id":"1","title":"旅行日记"}}}}})",
         "评论区"},
        {"a title outside the note details is not taken",
         R"({"title":"页面","note":{"noteDetailMap":{"n1":{"note":{"id":"1","title":"日记 #旅行"}}}}})",
         "日记"},
        {"a title that opens its object has no comma before it",
         R"({"note":{"noteDetailMap":{"n1":{"title":"A","x":{"y":1,"title":"B"}}}}})", "B"},
        {"state is no JSON", R"({"note":{"noteDetailMap":{"n1":{"a":1,"title":"X"}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = std::string("<meta name=\"og:video\" content=\"v\">") +
                                   "<script>window.__INITIAL_STATE__=" + c.state + "</script>";
        EXPECT_EQ(readXiaohongshuPage(source).title, c.title);
    }
}

TEST(BilibiliPage, BestDashStreamsAndTheCover)
{
    const BilibiliPage page = readBilibiliPage(ResolveFixture("bilibili_dash.html"));
    EXPECT_EQ(page.videourl, "https://upos-sz-mirror.bilivideo.com/ugc/v80-avc.m4s?e=x&deadline=1");
    EXPECT_EQ(page.audiourl, "https://upos-sz-mirror.bilivideo.com/ugc/a30280.m4s");
    // The full cover, not the thumbnail the size suffix names.
    EXPECT_EQ(page.coverurl, "https://i0.hdslb.com/bfs/archive/cover123.jpg");
    // The page writes its title element with attributes.
    EXPECT_EQ(page.title, "【4K】雪山徒步全记录_哔哩哔哩_bilibili");
    EXPECT_EQ(page.playInfo.rfind("{\"code\":0,", 0), 0u);
    EXPECT_EQ(page.videoFallbacks,
              std::vector<std::string>{"https://cn-bak.bilivideo.com/v80-avc.m4s"});
    EXPECT_TRUE(page.audioFallbacks.empty());
}

TEST(BilibiliPage, TitleElementWhateverItsAttributes)
{
    const struct
    {
        const char* source;
        const char* title;
    } cases[] = {
        {R"(<head><title data-vue-meta="true">雪山</title></head>)", "雪山"},
        {"<title\n  lang=\"zh\">多行</title>", "多行"},
        {"<title>平常</title>", "平常"},
        {"<titlebar>不是</titlebar><title>标题</title>", "标题"},
        {"<title data-x=\"1\">没有结束", ""},
        {"<title data-x=\"1\"", ""},
        {"<body>无标题</body>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(titleElementText(c.source), c.title);
        EXPECT_EQ(readBilibiliPage(c.source).title, c.title);
    }
}

TEST(XiaohongshuPage, ImageNotePicturesAndLiveClips)
{
    const XiaohongshuPage page = readXiaohongshuPage(ResolveFixture("xiaohongshu_image_note.html"));
    EXPECT_EQ(page.videourl, "");
    EXPECT_EQ(page.title, "秋日的公园");
    const std::string shot = "http://sns-webpic-qc.xhscdn.com/202312121530/0a1b2c3d4e5f/";
    ASSERT_EQ(page.pictures.size(), 3u);
    // urlDefault, urlPre, then the infoList addresses not named yet.
    EXPECT_EQ(page.pictures[0].urls,
              (std::vector<std::string>{
                  shot + "1040g2sg30abc01live!nd_dft_wlteh_webp_3",
                  shot + "1040g2sg30abc01live!nd_prv_wlteh_webp_3",
                  "http://ci.xiaohongshu.com/1040g2sg30abc01live?imageView2/format/png"}));
    EXPECT_EQ(
        page.pictures[0].clipUrls,
        (std::vector<std::string>{
            "http://sns-video-bd.xhscdn.com/stream/110/258/01e5f1a21040g2sg30abc01live_258.mp4",
            "http://sns-video-hw.xhscdn.com/stream/110/258/01e5f1a21040g2sg30abc01live_258.mp4"}));
    EXPECT_EQ(page.pictures[1].urls.front(), shot + "1040g2sg30abc02!nd_dft_wlteh_webp_3");
    EXPECT_TRUE(page.pictures[1].clipUrls.empty());
    // Neither urlDefault nor urlPre: the first infoList address.
    EXPECT_EQ(page.pictures[2].urls,
              std::vector<std::string>{shot + "1040g2sg30abc03!nd_dft_wlteh_jpg_3"});

    // A video note keeps its video and has no pictures.
    EXPECT_TRUE(readXiaohongshuPage(ResolveFixture("xiaohongshu_page.html")).pictures.empty());
}

TEST(XiaohongshuPage, ImageListOfOddKinds)
{
    const auto stateWith = [](const std::string& note) {
        return R"({"note":{"currentNoteId":"n1","noteDetailMap":{"n0":{"note":{"imageList":[{"urlDefault":"other"}]}},"n1":{"note":)" +
               note + "}}}}";
    };
    const struct
    {
        const char* what;
        std::string state;
        std::vector<std::vector<std::string>> urls; // per picture
        std::vector<std::size_t> clips;             // clip addresses per picture
    } cases[] = {
        {"the current note, not the first",
         stateWith(R"({"imageList":[{"urlDefault":"a"}]})"),
         {{"a"}},
         {0}},
        {"no imageList", stateWith(R"({"title":"t"})"), {}, {}},
        {"imageList null", stateWith(R"({"imageList":null})"), {}, {}},
        {"imageList an object", stateWith(R"({"imageList":{"urlDefault":"a"}})"), {}, {}},
        {"a video note", stateWith(R"({"type":"video","imageList":[{"urlDefault":"a"}]})"), {}, {}},
        {"entries of other kinds keep their place",
         stateWith(R"({"imageList":[null,5,{"urlDefault":7,"urlPre":"p"}]})"),
         {{}, {}, {"p"}},
         {0, 0, 0}},
        {"undefined and empty values",
         stateWith(
             R"({"imageList":[{"urlDefault":undefined,"urlPre":"","infoList":[null,{"url":"i"}]}]})"),
         {{"i"}},
         {0}},
        {"stream of odd kinds",
         stateWith(
             R"({"imageList":[{"urlDefault":"a","stream":{"h264":[]}},{"urlDefault":"b","stream":{"h264":null}},{"urlDefault":"c","stream":{"h264":[{"masterUrl":null,"backupUrls":["c1",3]}]}}]})"),
         {{"a"}, {"b"}, {"c"}},
         {0, 0, 1}},
        {"no current note: the first",
         R"({"note":{"noteDetailMap":{"n0":{"note":{"imageList":[{"urlDefault":"z"}]}}}}})",
         {{"z"}},
         {0}},
        {"not JSON", R"({"note":)", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<ItemPicture> pictures = xiaohongshuPicturesOf(c.state);
        ASSERT_EQ(pictures.size(), c.urls.size());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].urls, c.urls[i]);
            EXPECT_EQ(pictures[i].clipUrls.size(), c.clips[i]);
        }
    }
}

TEST(BilibiliPage, OldSingleFileForm)
{
    const BilibiliPage page = readBilibiliPage(ResolveFixture("bilibili_durl.html"));
    EXPECT_EQ(page.videourl, "https://upos-hz-mirrorakam.akamaized.net/upgcxcode/old-1.flv?e=y");
    EXPECT_EQ(page.audiourl, "");
    EXPECT_EQ(page.coverurl, "https://i1.hdslb.com/bfs/archive/old.jpg");
    EXPECT_EQ(page.title, "老动画修复版");
    // Two segments, the first with its backup address.
    EXPECT_EQ(page.videoFallbacks,
              std::vector<std::string>{"https://upos-bak.bilivideo.com/old-1.flv"});
    EXPECT_EQ(page.videoSegments,
              (std::vector<std::vector<std::string>>{
                  {"https://upos-hz-mirrorakam.akamaized.net/upgcxcode/old-1.flv?e=y",
                   "https://upos-bak.bilivideo.com/old-1.flv"},
                  {"https://upos-hz-mirrorakam.akamaized.net/upgcxcode/old-2.flv"}}));
    EXPECT_TRUE(page.parts.empty());
}

TEST(BilibiliPage, EverySegmentOfAMultiPartVideo)
{
    const BilibiliPage page = readBilibiliPage(ResolveFixture("bilibili_multipart_segments.html"));
    const std::string host = "http://upos-sz-mirror";
    const std::string path = ".bilivideo.com/upgcxcode/98/24/872498/872498-";
    ASSERT_EQ(page.videoSegments.size(), 4u);
    // The escaped ampersands of the answer are read as ampersands.
    EXPECT_EQ(page.videoSegments[0],
              (std::vector<std::string>{host + "hw" + path +
                                            "1-15.flv?e=ig8e&uipk=5&deadline=1589874109&os=hwbv",
                                        host + "ks3c" + path + "1-15.flv?e=ig8e&os=ks3cbv"}));
    EXPECT_EQ(page.videoSegments[1].front(), host + "cos" + path + "2-15.flv?e=ig8e&os=cosbv");
    // A segment whose backup list is null has its own address only.
    EXPECT_EQ(page.videoSegments[3],
              std::vector<std::string>{host + "kodo" + path + "4-15.flv?e=ig8e&os=kodobv"});
    EXPECT_EQ(page.videourl, page.videoSegments[0][0]);
    EXPECT_EQ(page.videoFallbacks, std::vector<std::string>{page.videoSegments[0][1]});
    EXPECT_EQ(page.coverurl, "https://i2.hdslb.com/bfs/archive/5e2c0f1a9b.jpg");
    EXPECT_EQ(page.pageAddress, "https://www.bilibili.com/video/BV1sg411c7aa/");
    ASSERT_EQ(page.parts.size(), 3u);
    EXPECT_EQ(page.parts[1].page, 2);
    EXPECT_EQ(page.parts[1].title, "第二集：雪山/冰川");
    EXPECT_EQ(page.parts[2].title, "第三集 归来");
}

TEST(BilibiliPage, SegmentOrderAndBackups)
{
    using Segments = std::vector<std::vector<std::string>>;
    const struct
    {
        const char* what;
        const char* info;
        const char* video;
        std::vector<std::string> fallbacks;
        Segments segments;
    } cases[] = {
        {"one segment: its backups are the video's fallbacks",
         R"({"data":{"durl":[{"order":1,"url":"s1","backup_url":["b1","s1","b2"]}]}})",
         "s1",
         {"b1", "b2"},
         {}},
        {"backupUrl spelled as the dash entries have it",
         R"({"data":{"durl":[{"order":1,"url":"s1","backupUrl":["b1"]}]}})",
         "s1",
         {"b1"},
         {}},
        {"segments in the order of their numbers",
         R"({"data":{"durl":[{"order":3,"url":"c"},{"order":1,"url":"a"},{"order":2,"url":"b"}]}})",
         "a",
         {},
         Segments{{"a"}, {"b"}, {"c"}}},
        {"a segment without a number after the numbered ones",
         R"({"data":{"durl":[{"url":"x"},{"order":2,"url":"b"},{"order":1,"url":"a"}]}})",
         "a",
         {},
         Segments{{"a"}, {"b"}, {"x"}}},
        {"a segment known only by its backup",
         R"({"data":{"durl":[{"order":1,"url":"a"},{"order":2,"url":"","backup_url":["b2"]}]}})",
         "a",
         {},
         Segments{{"a"}, {"b2"}}},
        {"entries without an address or of another kind are left out",
         R"({"data":{"durl":[7,{"order":1},{"order":2,"url":"b","backup_url":[3,null]}]}})",
         "b",
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BilibiliStreams streams = bilibiliStreamsOf(c.info);
        EXPECT_EQ(streams.videourl, c.video);
        EXPECT_EQ(streams.videoFallbacks, c.fallbacks);
        EXPECT_EQ(streams.videoSegments, c.segments);
    }
}

TEST(BilibiliPage, PartsFromTheState)
{
    const std::string parts =
        R"("pages":[{"cid":1,"page":1,"part":"上"},{"cid":2,"page":2,"part":"下"}])";
    const struct
    {
        const char* what;
        std::string state;
        std::vector<std::pair<int, std::string>> parts;
    } cases[] = {
        {"the state with the rest of its script after it",
         R"({"videoData":{"title":"t",)" + parts + R"(}};(function(){var s;}());)",
         {{1, "上"}, {2, "下"}}},
        {"a brace inside a string",
         R"({"x":"}{","videoData":{)" + parts + "}}",
         {{1, "上"}, {2, "下"}}},
        {"pages without a number or of another kind",
         R"({"videoData":{"pages":[{"part":"无"},{"page":"2"},{"page":0},5,{"page":3}]}})",
         {{3, ""}}},
        {"one part", R"({"videoData":{"pages":[{"page":1,"part":"唯一"}]}})", {{1, "唯一"}}},
        {"no pages", R"({"videoData":{"title":"t"}})", {}},
        {"pages of another kind", R"({"videoData":{"pages":{"page":1}}})", {}},
        {"no videoData", R"({"aid":1})", {}},
        {"brackets that do not close", R"({"videoData":{"pages":[{"page":1})", {}},
        {"no object", "undefined", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, std::string>> got;
        for (const BilibiliPart& part : bilibiliPartsOf(c.state))
            got.emplace_back(part.page, part.title);
        EXPECT_EQ(got, c.parts);
    }
}

TEST(BilibiliPage, CoverWithoutItsSizeSuffix)
{
    const struct
    {
        const char* address;
        const char* full;
    } cases[] = {
        {"https://i0.hdslb.com/bfs/archive/c.jpg@100w_100h_1c.png",
         "https://i0.hdslb.com/bfs/archive/c.jpg"},
        {"https://i0.hdslb.com/bfs/archive/c.jpg@672w_378h_1c_!web-home-common-cover.avif",
         "https://i0.hdslb.com/bfs/archive/c.jpg"},
        {"https://i0.hdslb.com/bfs/archive/c.png@1e_1c.webp?x=1",
         "https://i0.hdslb.com/bfs/archive/c.png?x=1"},
        {"https://i0.hdslb.com/bfs/archive/c.jpg", "https://i0.hdslb.com/bfs/archive/c.jpg"},
        // An @ in the host part or in the query is no size suffix.
        {"https://user@i0.hdslb.com/c.jpg", "https://user@i0.hdslb.com/c.jpg"},
        {"https://i0.hdslb.com/c.jpg?by=a@b", "https://i0.hdslb.com/c.jpg?by=a@b"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withoutSizeSuffix(c.address), c.full) << c.address;
}

TEST(BilibiliPage, StreamChoice)
{
    const struct
    {
        const char* what;
        const char* info;
        const char* video;
        const char* audio;
    } cases[] = {
        {"base_url, then the first backup address",
         R"({"data":{"dash":{"video":[{"id":16,"base_url":"v16"},{"id":32,"backupUrl":["v32b","v32c"]}],"audio":[{"id":1,"baseUrl":"","backup_url":["a1"]}]}}})",
         "v32b", "a1"},
        {"entries without an address or of another kind are passed over",
         R"({"data":{"dash":{"video":[{"id":120},7,"x",{"id":64,"baseUrl":"v64"}],"audio":null}}})",
         "v64", ""},
        {"equal quality: the higher bandwidth",
         R"({"data":{"dash":{"video":[{"id":80,"bandwidth":10,"baseUrl":"lo"},{"id":80,"bandwidth":20,"baseUrl":"hi"},{"id":80,"bandwidth":20,"baseUrl":"later"}]}}})",
         "hi", ""},
        {"a dash without video falls back to durl",
         R"({"data":{"dash":{"video":[]},"durl":[{"url":"old"}]}})", "old", ""},
        {"durl of another kind", R"({"data":{"durl":{"url":"old"}}})", "", ""},
        {"no data", R"({"code":-404,"message":"啥都木有"})", "", ""},
        {"not JSON", R"({"data":{"dash":)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BilibiliStreams streams = bilibiliStreamsOf(c.info);
        EXPECT_EQ(streams.videourl, c.video);
        EXPECT_EQ(streams.audiourl, c.audio);
    }
}

TEST(BilibiliPage, OgImageCases)
{
    const struct
    {
        const char* source;
        const char* cover;
    } cases[] = {
        {R"(<meta content="//i0.hdslb.com/a.jpg" property="og:image">)",
         "https://i0.hdslb.com/a.jpg"},
        {R"(<meta name='og:image' content='http://i0.hdslb.com/b.jpg?x=1&amp;y=2'>)",
         "http://i0.hdslb.com/b.jpg?x=1&y=2"},
        {R"(<meta property="og:title" content="t"><meta property="og:image" content="c.jpg">)",
         "c.jpg"},
        {R"(<meta itemprop="og:image" content="no.jpg">)", ""},
        {R"(<meta property="og:image" content="">)", ""},
        {R"(<meta property="og:image" content="broken)", ""},
        {R"(<meta property="og:image" <meta property="og:image" content="x.jpg">)", "x.jpg"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ogImageOf(c.source), c.cover) << c.source;
    }
}

TEST(HtmlReferences, DecodedOnce)
{
    const struct
    {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"http://v/a.mp4?sign=9f&amp;t=65f1", "http://v/a.mp4?sign=9f&t=65f1"},
        {"&#38;&#x26;&#X26;&#038;", "&&&&"},
        {"&quot;q&quot;&apos;&lt;&gt;", "\"q\"'<>"},
        {"&AMP;&QUOT;&LT;&GT;", "&\"<>"},
        {"&nbsp;", "\u00a0"},
        {"&#20013;&#x1F600;", "中😀"},
        // Once: what a reference stands for is not read again.
        {"&amp;amp;&amp;#38;", "&amp;&#38;"},
        // No reference: kept as written.
        {"a?x=1&y=2&", "a?x=1&y=2&"},
        {"&ampx; &Amp; &amp &#; &#x; &#12 &#xZ;", "&ampx; &Amp; &amp &#; &#x; &#12 &#xZ;"},
        // Numbers that name no character read as the replacement character.
        {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeHtmlReferences(c.text), c.decoded) << c.text;
}

TEST(ScriptLiteral, TheFormsPagesWriteBecomeJson)
{
    const struct
    {
        const char* script;
        const char* json;
    } cases[] = {
        {R"({"a":undefined,"b":NaN,"c":Infinity,"d":-Infinity,"e":[undefined]})",
         R"({"a":null,"b":null,"c":null,"d":null,"e":[null]})"},
        {R"({"m":new Map([]),"s":new Set([1,2]),"e":new Map(),"f":new  Set ( [] )})",
         R"({"m":[],"s":[1,2],"e":null,"f": [] })"},
        {R"({"m":new Map([["k",{"v":new Set([])}]])})", R"({"m":[["k",{"v":[]}]]})"},
        {"{\"a\":[1,2,],\"b\":{\"c\":1,\n},}", R"({"a":[1,2],"b":{"c":1
}})"},
        // Inside strings nothing changes.
        {R"~({"s":"undefined NaN new Map([]) ,] \"Infinity\" ,}","t":"(a)"})~",
         R"~({"s":"undefined NaN new Map([]) ,] \"Infinity\" ,}","t":"(a)"})~"},
        // Only whole words; numbers as they are.
        {R"({"a":undefinedX,"b":xNaN,"c":-1,"d":1e5,"e":newMap([])})",
         R"({"a":undefinedX,"b":xNaN,"c":-1,"d":1e5,"e":newMap([])})"},
        {"[1,,]", "[1,]"},
        {R"({"a":"open)", R"({"a":"open)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scriptLiteralAsJson(c.script), c.json) << c.script;

    EXPECT_TRUE(parseScriptObject(R"({"a":new Map([]),"b":[NaN,],"c":undefined,})"));
    EXPECT_FALSE(parseScriptObject("[1,,]"));
}

TEST(ScriptLiteral, AnUnfinishedDocumentIsToldFromAWrongOne)
{
    const struct
    {
        const char* text;
        bool unfinished;
    } cases[] = {
        {R"({"a":1)", true},          {R"({"a":"x)", true},        {R"({"a":"x\")", true},
        {R"({"a":[{"b":"}"})", true}, {R"({"a":1})", false},       {R"({"a":"{["})", false},
        {R"({"a":1}})", false},       {R"({"note":oops})", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endsUnfinished(c.text), c.unfinished) << c.text;
}

TEST(XiaohongshuPage, SignedVideoOfANoteWithoutTitle)
{
    // A 2025 note: an empty title, its og:video address signed (the serialised page writes its
    // '&' as "&amp;"), its stream listed for two codecs, and script values JSON lacks.
    const XiaohongshuPage page =
        readXiaohongshuPage(ResolveFixture("xiaohongshu_signed_video.html"));
    const std::string stream = "/stream/79/110/258/01e5f1c3a21040g2sg310abcd5e6f7_258.mp4?sign=";
    EXPECT_EQ(page.videourl, "http://sns-video-bd.xhscdn.com" + stream +
                                 "9f2c4e6a0b1d3f5e7a9c8b6d4f2e0a1c&t=65f1d0b0");
    EXPECT_EQ(
        page.videoFallbacks,
        (std::vector<std::string>{
            "http://sns-bak-v1.xhscdn.com" + stream + "1b3d5f7a9c0e2a4c6e8a0b2d4f6a8c0e&t=65f1d0b0",
            "http://sns-bak-v6.xhscdn.com" + stream + "2c4e6a8c0e2a4c6e8a0b2d4f6a8c0e1b&t=65f1d0b0",
            "http://sns-video-bd.xhscdn.com/stream/79/110/114/"
            "01e5f1c3a21040g2sg310abcd5e6f7_114.mp4?sign=3d5f7a9c0e2a4c6e8a0b2d4f6a8c0e1b&"
            "t=65f1d0b0"}));
    EXPECT_FALSE(page.stateUnreadable);
    EXPECT_EQ(page.title, "傍晚的海边，风很温柔");
    const std::string shot = "http://sns-webpic-qc.xhscdn.com/202503141830/7d1c9e0f2a3b4c5d/";
    EXPECT_EQ(page.coverurl, shot + "1040g2sg310abcd5e6f7g5o1!nd_dft_wlteh_webp_3");
    EXPECT_EQ(page.coverFallbacks,
              std::vector<std::string>{
                  shot + "1040g2sg310abcd5e6f7g5o1!nd_prv_wlteh_webp_3?imageView2/2/w/540&q=75"});
    EXPECT_TRUE(page.pictures.empty()); // the picture of a video note is its cover
    EXPECT_NE(page.note.find("\"noteFlags\":null"), std::string::npos);
}

TEST(XiaohongshuPage, NameOfANoteWithoutTitle)
{
    const struct
    {
        const char* what;
        const char* head;
        const char* note;
        const char* title;
    } cases[] = {
        {"og:title without the site's ending", R"(<meta name="og:title" content="海边 - 小红书">)",
         R"({"title":"","desc":"别的"})", "海边"},
        {"references decoded, mended as every name",
         R"(<meta name="og:title" content="海边 &amp; 山/#好天气 - 小红书">)", R"({"title":""})",
         "海边&山"},
        {"og:title without the ending", R"(<meta name="og:title" content="只是标题">)",
         R"({"title":""})", "只是标题"},
        {"no og:title: the first line of desc", "",
         R"({"title":"","desc":"第一行 #话题[话题]#\n第二行"})", "第一行"},
        {"an og:title of the ending alone", R"(<meta name="og:title" content=" - 小红书">)",
         R"({"desc":"正文\r\n"})", "正文"},
        {"neither", "", R"({"title":"","desc":""})", ""},
        {"a title of its own", R"(<meta name="og:title" content="别的 - 小红书">)",
         R"({"id":"1","title":"旅行日记"})", "旅行日记"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source =
            std::string("<head>") + c.head +
            R"(</head><script>window.__INITIAL_STATE__={"note":{"noteDetailMap":{"n":{"note":)" +
            c.note + "}}}}</script>";
        EXPECT_EQ(readXiaohongshuPage(source).title, c.title);
    }
}

TEST(XiaohongshuPage, CoverAndStreamAddresses)
{
    const std::string noteCover =
        R"~(<div elementtiming="note-cover" style="background-image:url(http://c/p?a=1&amp;b=2)">)~";
    const auto page = [](const std::string& head, const std::string& note) {
        return "<head>" + head +
               R"(</head><script>window.__INITIAL_STATE__={"note":{"noteDetailMap":{"n":{"note":)" +
               note + "}}}}</script>";
    };
    const struct
    {
        const char* what;
        std::string source;
        std::vector<std::string> covers;
        std::vector<std::string> videos;
    } cases[] = {
        {"og:image, then the note-cover element",
         page(R"(<meta name="og:image" content="http://c/full">)", "{}") + noteCover,
         {"http://c/full", "http://c/p?a=1&b=2"},
         {}},
        {"the note-cover element alone", page("", "{}") + noteCover, {"http://c/p?a=1&b=2"}, {}},
        {"a scheme-relative og:image",
         page(R"(<meta name="og:image" content="//c/full">)", "{}"),
         {"https://c/full"},
         {}},
        {"an image note: its first picture, then og:image",
         page(
             R"(<meta name="og:image" content="http://c/full">)",
             R"({"type":"normal","imageList":[{"urlDefault":"http://p/1","urlPre":"http://p/1s"},{"urlDefault":"http://p/2"}]})"),
         {"http://p/1", "http://p/1s", "http://c/full"},
         {}},
        {"streams: h264 first, then the codecs as listed, each address once",
         page(
             R"(<meta name="og:video" content="http://v/1?s=1&amp;t=2">)",
             R"({"type":"video","video":{"media":{"stream":{"av1":[{"masterUrl":"http://v/av1"}],"h265":[{"masterUrl":"http://v/265","backupUrls":["http://v/1?s=1&t=2"]}],"h264":[{"masterUrl":"http://v/1?s=1&t=2","backupUrls":["http://v/b1",7,null,"http://v/b2"]},{"masterUrl":"http://v/b1"},null]}}}})"),
         {},
         {"http://v/b1", "http://v/b2", "http://v/av1", "http://v/265"}},
        {"streams of odd kinds",
         page(
             R"(<meta name="og:video" content="http://v/1">)",
             R"({"video":{"media":{"stream":{"h264":{"masterUrl":"http://v/x"},"h265":[{"masterUrl":5,"backupUrls":"http://v/y"}]}}}})"),
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const XiaohongshuPage read = readXiaohongshuPage(c.source);
        std::vector<std::string> covers;
        if (!read.coverurl.empty())
            covers.push_back(read.coverurl);
        covers.insert(covers.end(), read.coverFallbacks.begin(), read.coverFallbacks.end());
        EXPECT_EQ(covers, c.covers);
        EXPECT_EQ(read.videoFallbacks, c.videos);
    }
}

TEST(XiaohongshuPage, StateThatCannotBeRead)
{
    const std::string start = "<script>window.__INITIAL_STATE__=";
    const struct
    {
        const char* what;
        std::string source;
        bool unreadable;
        const char* title;
    } cases[] = {
        {"a value no script reading knows",
         start + R"({"note":{"noteDetailMap":oops}})" + "</script>", true, ""},
        {"no object", start + "[]</script>", true, ""},
        {"empty", start + "</script>", true, ""},
        {"cut off by a page still arriving",
         start + R"({"note":{"noteDetailMap":{"n":{"note":{"title":"半截)" + "</script>", false,
         ""},
        {"without its end", start + R"({"note":{}})", false, ""},
        {"no state at all", "<html><body></body></html>", false, ""},
        {"script values read",
         start +
             R"({"a":new Map([]),"note":{"noteDetailMap":{"n":{"note":{"x":NaN,"title":"地图"},},}}})" +
             "</script>",
         false, "地图"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const XiaohongshuPage page = readXiaohongshuPage(c.source);
        EXPECT_EQ(page.stateUnreadable, c.unreadable);
        EXPECT_EQ(page.title, c.title);
    }
}

} // namespace
