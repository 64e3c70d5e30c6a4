// The output step for everything a link can hold: the pictures and live clips of image posts,
// fallback addresses, the secure video address, and separate streams joined into one video.

#include "download/item_download.h"

#include "file_access_watch.h"
#include "platform/utf8_path.h"
#include "support/media_streams.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace download;

namespace {

namespace fs = std::filesystem;

struct Served
{
    std::string bytes;
    std::string type = "application/octet-stream";
    long status = 200;
    bool tls = false; // the TLS handshake fails
    bool unwritable = false;
};

// A window stand-in whose media host serves `served` by address; anything else is a 404.
class MediaHost : public DownloadHost
{
public:
    void appendLog(const std::string& line) override { log.push_back(line); }
    FetchResult fetch(const std::string& url, const std::string&, const std::string& path,
                      std::int64_t, MediaPart) override
    {
        asked.push_back(url);
        FetchResult r;
        const auto it = served.find(url);
        if (it == served.end() || it->second.status != 200) {
            r.reason = "HTTP " + std::to_string(it == served.end() ? 404 : it->second.status);
            return r;
        }
        if (it->second.tls) {
            r.tlsFailed = true;
            r.reason = "连接失败";
            return r;
        }
        if (it->second.unwritable) {
            r.reason = "无法写入";
            return r;
        }
        std::ofstream(platform::pathFromUtf8(path), std::ios::binary) << it->second.bytes;
        r.ok = true;
        r.contentType = it->second.type;
        return r;
    }
    void showPage(const std::string& url) override { shown.push_back(url); }

    std::map<std::string, Served> served;
    std::vector<std::string> log, asked, shown;
};

class ItemContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.layout.saveroompath = out.dir();
        options.appDir = out.dir();
        options.history = false;
    }

    ItemResult run(const DownloadItemValues& item) { return downloadItem(host, options, item); }
    std::string saved(const std::string& name) const
    {
        return testsupport::readFile(platform::pathFromUtf8(out.dir() + name));
    }
    bool exists(const std::string& name) const
    {
        return fs::exists(platform::pathFromUtf8(out.dir() + name));
    }
    // The log after the outcome lines of the video, audio and cover.
    std::vector<std::string> logFrom(std::size_t first) const
    {
        return {host.log.begin() + static_cast<std::ptrdiff_t>(first), host.log.end()};
    }

    testsupport::TempDir out{"vh-content"};
    DownloadOptions options;
    MediaHost host;
};

TEST_F(ItemContentTest, ImagePostSavesNumberedPicturesWithTheirTypeAndLiveClips)
{
    host.served = {{"http://m/p1", {"P1", "image/webp"}},
                   {"http://m/p1-clip", {"C1", "video/mp4"}},
                   {"http://m/p2", {"P2", "image/JPEG; charset=binary"}},
                   {"http://m/p3", {"P3", "image/png"}},
                   {"http://m/p4", {"P4", "image/heic"}},
                   {"http://m/p5", {"P5", "application/octet-stream"}},
                   {"http://m/music", {"M"}},
                   {"http://m/cover", {"C"}}};
    DownloadItemValues post{
        "https://www.douyin.com/note/7302", "山野", "7302", "", "http://m/music", "http://m/cover"};
    post.pictures = {{{"http://m/p1"}, {"http://m/p1-clip"}},
                     {{"http://m/p2"}, {}},
                     {{"http://m/p3"}, {}},
                     {{"http://m/p4"}, {}},
                     {{"http://m/p5"}, {}},
                     {{}, {}}};

    const ItemResult result = run(post);

    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "图文作品，没有视频", "音频下载完成", "封面图下载完成",
                            "图片01下载完成", "实况01下载完成", "图片02下载完成", "图片03下载完成",
                            "图片04下载完成", "图片05下载完成", "图片06下载失败（没有地址）"}));
    EXPECT_TRUE(host.shown.empty()); // no video is no failure of an image post
    EXPECT_EQ(saved("山野_01.webp"), "P1");
    EXPECT_EQ(saved("山野_01.mp4"), "C1");
    EXPECT_EQ(saved("山野_02.jpg"), "P2");
    EXPECT_EQ(saved("山野_03.png"), "P3");
    EXPECT_EQ(saved("山野_04.heic"), "P4");
    EXPECT_EQ(saved("山野_05.jpg"), "P5"); // no picture type named: the usual one
    EXPECT_EQ(saved("山野.mp3"), "M");
    EXPECT_EQ(saved("山野.jpg"), "C");
    EXPECT_FALSE(exists("山野.mp4"));
    EXPECT_FALSE(exists("山野_01.jpg"));
    EXPECT_EQ(result.pictureFiles.size(), 6u);
    EXPECT_EQ(result.filesSaved(), 8);
    EXPECT_FALSE(result.complete); // the sixth picture is missing

    // A second run gives every file of the post one suffix, though the pictures' types
    // differ from the first guess.
    host.log.clear();
    post.pictures.pop_back();
    const ItemResult again = run(post);
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(again.currentTitle, "山野 (2)");
    EXPECT_EQ(saved("山野 (2)_01.webp"), "P1");
}

TEST_F(ItemContentTest, AnImagePostCountsAsSavedByItsFirstPicture)
{
    options.history = true;
    options.historyDbFile = out.dir() + "history.db";
    options.layout.isautofolder = true;
    host.served = {{"http://m/p1", {"P1", "image/webp"}}};
    DownloadItemValues post{"https://www.douyin.com/note/7302", "山野", "7302", "", "", ""};
    post.pictures = {{{"http://m/p1"}, {}}};
    run(post);
    EXPECT_TRUE(savedBefore(options.historyDbFile, post.url));
    fs::remove(platform::pathFromUtf8(out.dir() + "图片" + base::PathDelim + "山野_01.webp"));
    EXPECT_FALSE(savedBefore(options.historyDbFile, post.url));
}

TEST_F(ItemContentTest, PicturesAndClipsGoToTheirKindFolders)
{
    options.layout.isautofolder = true;
    host.served = {{"http://m/p1", {"P1", "image/jpeg"}}, {"http://m/c1", {"C1"}}};
    DownloadItemValues note{"https://www.xiaohongshu.com/explore/1", "秋日", "", "", "", ""};
    note.pictures = {{{"http://m/p1"}, {"http://m/c1"}}};
    EXPECT_TRUE(run(note).complete);
    const std::string sep(1, base::PathDelim);
    EXPECT_EQ(saved("图片" + sep + "秋日_01.jpg"), "P1");
    EXPECT_EQ(saved("视频" + sep + "秋日_01.mp4"), "C1");
}

TEST_F(ItemContentTest, LaterAddressesAreTriedInOrderAndTheOneThatWorkedIsNamed)
{
    host.served = {{"http://v/1", {"", "", 403}}, {"http://v/3", {"V3"}},
                   {"http://v/4", {"V4"}},        {"http://a/2", {"A2"}},
                   {"http://c/1", {"C1"}},        {"http://p/2", {"P2", "image/webp"}},
                   {"http://c1/2", {"K2"}}};
    DownloadItemValues item{
        "https://www.douyin.com/video/1", "t", "1", "http://v/1", "http://a/1", "http://c/1"};
    item.videoFallbacks = {"http://v/2", "http://v/3", "http://v/4"};
    item.musicFallbacks = {"http://a/2"};
    item.coverFallbacks = {"http://c/2"};
    item.pictures = {{{"http://p/1", "http://p/2"}, {"http://c1/1", "http://c1/2"}}};

    const ItemResult result = run(item);

    EXPECT_EQ(host.log,
              (std::vector<std::string>{
                  "视频改用备用地址: http://v/3", "视频下载完成", "音频改用备用地址: http://a/2",
                  "音频下载完成", "封面图下载完成", "图片01改用备用地址: http://p/2",
                  "图片01下载完成", "实况01改用备用地址: http://c1/2", "实况01下载完成"}));
    EXPECT_EQ(saved("t.mp4"), "V3");
    EXPECT_EQ(saved("t.mp3"), "A2");
    EXPECT_EQ(saved("t_01.webp"), "P2");
    EXPECT_TRUE(result.complete);
    // The cover worked at once; the fourth video address was never needed.
    EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "http://c/2"), 0);
    EXPECT_EQ(std::count(host.asked.begin(), host.asked.end(), "http://v/4"), 0);

    // All addresses failing: the first one's reason is told.
    host.log.clear();
    item.videourl = "http://v/1";
    item.videoFallbacks = {"http://v/2"};
    item.musicurl = "http://gone";
    item.musicFallbacks = {};
    item.pictures = {};
    run(item);
    EXPECT_EQ(host.log[0], "视频下载失败（HTTP 403）");
    EXPECT_EQ(host.log[1], "音频下载失败（HTTP 404）");
}

TEST_F(ItemContentTest, ACoverIsNamedByItsKind)
{
    host.served = {{"http://v/1", {"V"}},
                   {"http://c/webp", {"W", "image/webp"}},
                   {"http://c/jpeg", {"J", "image/jpeg"}},
                   {"http://c/any", {"A"}}};
    DownloadItemValues item{
        "https://www.xiaohongshu.com/explore/65f1", "t", "", "http://v/1", "", "http://c/webp"};

    run(item);
    EXPECT_EQ(saved("t.webp"), "W");
    EXPECT_FALSE(exists("t.jpg"));

    // The next item of that name does not take the cover's real name either.
    EXPECT_EQ(run(item).currentTitle, "t (2)");
    EXPECT_EQ(saved("t (2).webp"), "W");

    for (const char* cover : {"http://c/jpeg", "http://c/any"}) {
        item.coverurl = cover;
        item.title = cover + 9;
        run(item);
        EXPECT_EQ(saved(item.title + ".jpg"), cover[9] == 'j' ? "J" : "A");
    }
}

TEST_F(ItemContentTest, AFolderThatCannotBeWrittenEndsTheTries)
{
    host.served = {{"http://v/1", {"", "", 200, false, true}}, {"http://v/2", {"V2"}}};
    DownloadItemValues item{"https://www.douyin.com/video/1", "t", "1", "http://v/1", "", ""};
    item.videoFallbacks = {"http://v/2"};
    run(item);
    EXPECT_EQ(host.log[0], "视频下载失败（无法写入）");
    EXPECT_EQ(host.asked, std::vector<std::string>{"http://v/1"});
}

TEST_F(ItemContentTest, SecureVideoAddressGoesPlainOnlyAfterATlsFailure)
{
    host.served = {{"https://v/1", {"", "", 200, true}},
                   {"http://v/1", {"PLAIN"}},
                   {"https://v/2", {"SECURE"}}};
    DownloadItemValues item{"https://www.douyin.com/video/1", "t", "1", "https://v/1", "", ""};
    run(item);
    EXPECT_EQ(host.asked, (std::vector<std::string>{"https://v/1", "http://v/1"}));
    EXPECT_EQ(host.log[0], "视频安全连接失败，改用 http 地址: http://v/1");
    EXPECT_EQ(host.log[1], "视频下载完成");
    EXPECT_EQ(saved("t.mp4"), "PLAIN");

    // A secure address that works stays secure; other failures do not go plain.
    host.asked.clear();
    item.title = "s";
    item.videourl = "https://v/2";
    run(item);
    EXPECT_EQ(host.asked, std::vector<std::string>{"https://v/2"});
    host.asked.clear();
    item.title = "n";
    item.videourl = "https://v/404";
    run(item);
    EXPECT_EQ(host.asked, std::vector<std::string>{"https://v/404"});
    // Nor do the music, the cover, or the media of another site.
    host.asked.clear();
    DownloadItemValues other{"https://www.bilibili.com/video/BV1", "b", "", "https://v/1", "", ""};
    run(other);
    EXPECT_EQ(host.asked, std::vector<std::string>{"https://v/1"});
}

class JoinedStreamsTest : public ItemContentTest
{
protected:
    void SetUp() override
    {
        ItemContentTest::SetUp();
        const testsupport::DashStreams& streams = testsupport::MakeDashStreams();
        ASSERT_FALSE(streams.video.empty());
        host.served = {{"https://b/video.m4s", {streams.video, "video/mp4"}},
                       {"https://b/audio.m4s", {streams.audio, "audio/mp4"}},
                       {"https://b/filler.m4s", {"not media", "video/mp4"}},
                       {"https://b/cover.jpg", {"COVER", "image/jpeg"}}};
        item.separateStreams = true;
    }

    DownloadItemValues item{"https://www.bilibili.com/video/BV1",
                            "雪山",
                            "",
                            "https://b/video.m4s",
                            "https://b/audio.m4s",
                            "https://b/cover.jpg"};
};

TEST_F(JoinedStreamsTest, OneVideoWithSoundAndTheSoundInItsOwnContainer)
{
    const ItemResult result = run(item);
    EXPECT_EQ(host.log, (std::vector<std::string>{"视频下载完成", "音频下载完成", "音视频合并完成",
                                                  "封面图下载完成"}));
    const testsupport::StreamCount joined = testsupport::CountStreams(out.dir() + "雪山.mp4");
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_EQ(saved("雪山.m4a"), testsupport::MakeDashStreams().audio);
    EXPECT_FALSE(exists("雪山.mp3"));
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.filesSaved(), 3);
}

TEST_F(JoinedStreamsTest, WithoutTheAudioOptionTheSoundIsOnlyInTheVideo)
{
    options.audio = false;
    const ItemResult result = run(item);
    EXPECT_EQ(host.log, (std::vector<std::string>{"视频下载完成", "音频下载失败", "音视频合并完成",
                                                  "封面图下载完成"}));
    EXPECT_EQ(testsupport::CountStreams(out.dir() + "雪山.mp4").audio, 1);
    EXPECT_FALSE(exists("雪山.m4a"));
    EXPECT_TRUE(result.audioFile.empty());
    EXPECT_EQ(result.filesSaved(), 2);
    EXPECT_TRUE(result.complete);
}

TEST_F(JoinedStreamsTest, FailedJoinKeepsBothStreamsAndSaysWhy)
{
    options.audio = false; // the sound is kept all the same: the video has none
    item.videourl = "https://b/filler.m4s";
    const ItemResult result = run(item);
    EXPECT_EQ(host.log[2], "音视频合并失败（视频流不是 MP4 格式），视频与音频分开保存");
    EXPECT_EQ(saved("雪山.mp4"), "not media");
    EXPECT_EQ(saved("雪山.m4a"), testsupport::MakeDashStreams().audio);
    EXPECT_EQ(result.filesSaved(), 3);

    // The sound stream missing: the video is kept silent, and the log says so.
    host.log.clear();
    item.title = "无声";
    item.videourl = "https://b/video.m4s";
    item.musicurl = "https://b/gone.m4s";
    run(item);
    EXPECT_EQ(host.log, (std::vector<std::string>{"视频下载完成", "音频下载失败",
                                                  "音视频未合并（音频流下载失败），视频没有声音",
                                                  "封面图下载完成"}));
    EXPECT_EQ(saved("无声.mp4"), testsupport::MakeDashStreams().video);
    EXPECT_FALSE(run(item).complete);
}

TEST_F(JoinedStreamsTest, AStreamThatIsAPlaylistIsNeverFollowed)
{
    const fs::path privateFile = out.write("私人/home.mp4", testsupport::MakeDashStreams().video);
    const std::string playlist =
        "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\nfile:" + privateFile.string() +
        "\n#EXT-X-ENDLIST\n";
    host.served["https://b/list.m4s"] = {playlist, "application/vnd.apple.mpegurl"};
    testsupport::FileAccessWatch watch({privateFile});
    ASSERT_TRUE(watch.valid());
    const struct
    {
        const char* title;
        std::string video;
        std::string audio;
        const char* line;
    } cases[] = {
        {"画面", "https://b/list.m4s", "https://b/audio.m4s",
         "音视频合并失败（视频流不是 MP4 格式），视频与音频分开保存"},
        {"声音", "https://b/video.m4s", "https://b/list.m4s",
         "音视频合并失败（音频流不是 MP4 格式），视频与音频分开保存"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        host.log.clear();
        item.title = c.title;
        item.videourl = c.video;
        item.musicurl = c.audio;
        run(item);
        EXPECT_EQ(host.log[2], c.line);
        EXPECT_EQ(saved(std::string(c.title) + ".mp4"), host.served[c.video].bytes);
        EXPECT_EQ(saved(std::string(c.title) + ".m4a"), host.served[c.audio].bytes);
        EXPECT_FALSE(watch.touched()) << "the file the playlist names was opened";
    }
}

} // namespace

namespace {

using testsupport::ClipContainer;

class SegmentedVideoTest : public ItemContentTest
{
protected:
    void SetUp() override
    {
        ItemContentTest::SetUp();
        for (int n = 1; n <= 3; ++n) {
            segments.push_back(testsupport::MakeMuxedClip(ClipContainer::Flv, n == 2 ? 2 : 1, n));
            ASSERT_FALSE(segments.back().empty()) << "libavcodec cannot encode the test clips";
            host.served["https://s/" + std::to_string(n) + ".flv"] = {segments.back(),
                                                                      "video/x-flv"};
        }
        host.served["https://s/2-forbidden.flv"] = {"", "text/html", 403};
        host.served["https://s/sound.m4s"] = {testsupport::MakeDashStreams().audio, "audio/mp4"};
        host.served["https://s/cover.jpg"] = {"PNG", "image/png"};
    }

    // Segment 2 is refused at its first address; its backup works.
    DownloadItemValues segmented() const
    {
        DownloadItemValues item{"https://www.bilibili.com/video/BV1sg",
                                "老动画",
                                "",
                                "https://s/1.flv",
                                "",
                                "https://s/cover.jpg"};
        item.videoSegments = {{"https://s/1.flv"},
                              {"https://s/2-forbidden.flv", "https://s/2.flv"},
                              {"https://s/3.flv"}};
        return item;
    }

    std::vector<std::string> segments;
};

TEST_F(SegmentedVideoTest, EverySegmentIsFetchedAndJoinedIntoOneVideo)
{
    const ItemResult result = run(segmented());

    EXPECT_EQ(host.log, (std::vector<std::string>{
                            "视频分段01下载完成", "视频分段02改用备用地址: https://s/2.flv",
                            "视频分段02下载完成", "视频分段03下载完成", "视频分段合并完成（3段）",
                            "视频下载完成", "无单独音频", "封面图下载完成"}));
    double sum = 0;
    for (int n = 1; n <= 3; ++n) {
        sum += testsupport::CountStreams(
                   out.write(std::to_string(n) + ".flv", segments[n - 1]).string())
                   .seconds;
        EXPECT_FALSE(exists("老动画_0" + std::to_string(n) + ".flv"));
    }
    const testsupport::StreamCount joined = testsupport::CountStreams(out.dir() + "老动画.mp4");
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_NEAR(joined.seconds, sum, 0.2);
    EXPECT_EQ(result.videoFile, out.dir() + "老动画.mp4");
    // The cover is named by what it is.
    EXPECT_EQ(saved("老动画.png"), "PNG");
    EXPECT_FALSE(exists("老动画.jpg"));
    EXPECT_TRUE(result.complete);
}

TEST_F(SegmentedVideoTest, SegmentsThatCannotBeJoinedStayAndTheItemIsNotDone)
{
    DownloadItemValues item = segmented();
    item.videoSegments[2] = {"https://s/sound.m4s"}; // a segment without picture
    const ItemResult result = run(item);

    EXPECT_EQ(host.log[4], "视频分段合并失败（分段的音视频流不一致），3个分段分开保存");
    EXPECT_EQ(saved("老动画_01.flv"), segments[0]);
    EXPECT_EQ(saved("老动画_02.flv"), segments[1]);
    EXPECT_EQ(saved("老动画_03.mp4"), testsupport::MakeDashStreams().audio);
    EXPECT_FALSE(exists("老动画.mp4"));
    EXPECT_FALSE(result.complete);

    // A segment that cannot be fetched fails the video and leaves no segment behind.
    host.log.clear();
    item = segmented();
    item.title = "缺段";
    item.videoSegments[2] = {"https://s/gone.flv"};
    EXPECT_FALSE(run(item).complete);
    EXPECT_EQ(host.log[3], "视频分段03下载失败（HTTP 404）");
    EXPECT_EQ(host.log[4], "视频下载失败（分段03未能下载）");
    EXPECT_FALSE(exists("缺段_01.flv"));
    EXPECT_FALSE(exists("缺段.mp4"));
}

TEST_F(SegmentedVideoTest, AnFlvBodyIsRewrappedOrKeptAsFlv)
{
    DownloadItemValues item = segmented();
    item.videoSegments.clear();
    item.videourl = "https://s/2.flv";
    const ItemResult result = run(item);
    EXPECT_EQ(host.log[0], "视频下载完成");
    const testsupport::StreamCount video = testsupport::CountStreams(out.dir() + "老动画.mp4");
    EXPECT_NE(video.format.find("mp4"), std::string::npos);
    EXPECT_EQ(video.audio, 1);
    EXPECT_TRUE(result.complete);

    // An FLV that cannot be read keeps its body and its kind's extension.
    host.log.clear();
    host.served["https://s/bad.flv"] = {std::string("FLV\x01\x05\0\0\0\x09", 9) + "broken",
                                        "video/x-flv"};
    item.title = "坏的";
    item.videourl = "https://s/bad.flv";
    const ItemResult kept = run(item);
    EXPECT_EQ(host.log[1], "视频为 FLV 格式，未能转为 MP4（分段无法读取），保存为 .flv");
    EXPECT_EQ(kept.videoFile, out.dir() + "坏的.flv");
    EXPECT_EQ(saved("坏的.flv").substr(0, 3), "FLV");
    EXPECT_FALSE(exists("坏的.mp4"));
}

} // namespace
