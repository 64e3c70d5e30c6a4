// Joining separate picture and sound streams into one MP4, on real streams made with
// libavcodec, and the damaged inputs a media host can hand over.

#include "download/remux.h"

#include "file_access_watch.h"
#include "support/media_streams.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace download;
using testsupport::CountStreams;

namespace {

namespace fs = std::filesystem;

// A picture and a sound stream that cannot be joined, and why.
struct Unjoinable
{
    const char* what;
    std::string video;
    std::string audio;
    const char* reason;
};

class RemuxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const testsupport::DashStreams& streams = testsupport::MakeDashStreams();
        ASSERT_FALSE(streams.video.empty()) << "libavcodec cannot encode the test streams";
        video = dir.write("片段 video.m4s", streams.video).string();
        audio = dir.write("片段 audio.m4s", streams.audio).string();
    }

    bool leftovers() const
    {
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() == ".part")
                return true;
        return false;
    }
    // A file in the place a refused join must leave as it was.
    std::string oldTarget() const { return dir.write("old.mp4", "old").string(); }
    // A refused join says why, leaves its target as it was and no part file behind.
    void expectRefused(const RemuxResult& result, const char* reason,
                       const std::string& target) const
    {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reason, reason);
        EXPECT_EQ(testsupport::readFile(target), "old");
        EXPECT_FALSE(leftovers());
    }

    testsupport::TempDir dir{"vh-remux"};
    std::string video;
    std::string audio;
};

TEST_F(RemuxTest, JoinsOneVideoAndOneAudioStreamWithoutReencoding)
{
    ASSERT_EQ(CountStreams(video).audio, 0);
    ASSERT_EQ(CountStreams(audio).video, 0);
    const std::string target = dir.file("雪山 全记录.mp4").string();

    const RemuxResult result = remuxStreams(video, audio, target);

    ASSERT_TRUE(result.ok) << result.reason;
    const testsupport::StreamCount joined = CountStreams(target);
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_NEAR(joined.seconds, 3.0, 0.15);
    EXPECT_FALSE(leftovers());
}

TEST_F(RemuxTest, JoinedFileMayReplaceItsOwnVideoStream)
{
    ASSERT_TRUE(remuxStreams(video, audio, video).ok);
    const testsupport::StreamCount joined = CountStreams(video);
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
}

TEST_F(RemuxTest, DamagedOrSwappedInputsLeaveTheTargetAsItWas)
{
    const std::string filler = dir.write("filler.m4s", std::string(4096, 'x')).string();
    const std::string truncated =
        dir.write("truncated.m4s", testsupport::MakeDashStreams().audio.substr(0, 40)).string();
    // An MP4 file type box, then no more of an MP4 file.
    const std::string boxOnly =
        dir.write("box.m4s",
                  testsupport::MakeDashStreams().video.substr(0, 32) + std::string(4096, 'x'))
            .string();
    const std::string target = oldTarget();
    const Unjoinable cases[] = {
        {"video not media", filler, audio, "视频流不是 MP4 格式"},
        {"audio not media", video, filler, "音频流不是 MP4 格式"},
        {"video unreadable past its type box", boxOnly, audio, "视频流无法读取"},
        {"an empty audio file", video, dir.write("empty.m4s", "").string(), "音频流无法读取"},
        {"audio cut off after its first box", video, truncated, "音频流中没有声音"},
        {"the streams swapped", audio, video, "视频流中没有画面"},
        {"a missing file", dir.file("none.m4s").string(), audio, "视频流无法读取"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(remuxStreams(c.video, c.audio, target), c.reason, target);
    }
}

// A "stream" that is an HLS playlist naming local media files, by path and as a file:
// address, as a hostile page could name it.
std::string localPlaylist(const fs::path& byPath, const fs::path& byAddress)
{
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXT-X-MEDIA-SEQUENCE:0\n"
           "#EXTINF:3.0,\n" +
           byPath.string() + "\n#EXTINF:3.0,\nfile:" + byAddress.string() + "\n#EXT-X-ENDLIST\n";
}

TEST_F(RemuxTest, APlaylistStreamIsRefusedWithoutOpeningTheFilesItNames)
{
    const fs::path privateVideo = dir.write("私人/home.mp4", testsupport::MakeDashStreams().video);
    const fs::path privateSound = dir.write("私人/voice.m4a", testsupport::MakeDashStreams().audio);
    const std::string list = localPlaylist(privateVideo, privateSound);
    // Saved under the names the item's streams get.
    const std::string videoList = dir.write("雪山.mp4", list).string();
    const std::string audioList = dir.write("雪山.m4a", list).string();
    const std::string target = oldTarget();
    testsupport::FileAccessWatch watch({privateVideo, privateSound});
    ASSERT_TRUE(watch.valid());
    const Unjoinable cases[] = {
        {"the picture stream", videoList, audio, "视频流不是 MP4 格式"},
        {"the sound stream", video, audioList, "音频流不是 MP4 格式"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(remuxStreams(c.video, c.audio, target), c.reason, target);
        EXPECT_FALSE(watch.touched()) << "a file the playlist names was opened";
    }
    // The watch sees an open when there is one.
    std::ifstream(privateVideo).get();
    EXPECT_TRUE(watch.touched());
}

TEST_F(RemuxTest, UnwritableTargetFolder)
{
    const RemuxResult result =
        remuxStreams(video, audio, dir.file("no such folder/x.mp4").string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "无法写入");
}

// Where a box of the given type begins in an MP4 file; npos when it has none.
std::size_t boxAt(const std::string& bytes, const char* type)
{
    return bytes.find(type);
}

class SegmentJoinTest : public RemuxTest
{
protected:
    std::string clip(const char* name, testsupport::ClipContainer container, int seconds, int shade)
    {
        const std::string& bytes = testsupport::MakeMuxedClip(container, seconds, shade);
        EXPECT_FALSE(bytes.empty()) << "libavcodec cannot encode the test clips";
        return dir.write(name, bytes).string();
    }
};

TEST_F(SegmentJoinTest, SegmentsJoinInOrderWithTheirTimesContinued)
{
    using testsupport::ClipContainer;
    const struct
    {
        const char* what;
        ClipContainer container;
    } cases[] = {{"FLV segments", ClipContainer::Flv}, {"MP4 segments", ClipContainer::Mp4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> segments{clip("段 01", c.container, 1, 1),
                                                clip("段 02", c.container, 2, 2),
                                                clip("段 03", c.container, 1, 3)};
        double sum = 0;
        for (const std::string& segment : segments)
            sum += CountStreams(segment).seconds;
        ASSERT_NEAR(sum, 4.0, 0.2);
        const std::string target = dir.file("老动画 修复版.mp4").string();

        const RemuxResult result = joinSegments(segments, target);

        ASSERT_TRUE(result.ok) << result.reason;
        const testsupport::StreamCount joined = CountStreams(target);
        EXPECT_EQ(joined.video, 1);
        EXPECT_EQ(joined.audio, 1);
        EXPECT_NEAR(joined.seconds, sum, 0.2);
        EXPECT_NE(joined.format.find("mp4"), std::string::npos);
        // The index first, so that a player can start before the whole file is there.
        const std::string bytes = testsupport::readFile(target);
        ASSERT_NE(boxAt(bytes, "moov"), std::string::npos);
        EXPECT_LT(boxAt(bytes, "moov"), boxAt(bytes, "mdat"));
        EXPECT_FALSE(leftovers());
    }
}

TEST_F(SegmentJoinTest, OneFlvBodyIsRewrappedInPlace)
{
    const std::string body = clip("老动画.mp4", testsupport::ClipContainer::Flv, 2, 0);
    ASSERT_EQ(CountStreams(body).format, "flv");

    const RemuxResult result = joinSegments({body}, body);

    ASSERT_TRUE(result.ok) << result.reason;
    const testsupport::StreamCount rewrapped = CountStreams(body);
    EXPECT_NE(rewrapped.format.find("mp4"), std::string::npos);
    EXPECT_EQ(rewrapped.video, 1);
    EXPECT_EQ(rewrapped.audio, 1);
    EXPECT_NEAR(rewrapped.seconds, 2.0, 0.15);
}

TEST_F(SegmentJoinTest, SegmentsThatCannotBeJoinedLeaveTheTargetAsItWas)
{
    using testsupport::ClipContainer;
    const std::string first = clip("01.flv", ClipContainer::Flv, 1, 1);
    const fs::path privateVideo =
        dir.write("私人/home.flv", testsupport::MakeMuxedClip(ClipContainer::Flv, 1, 2));
    const std::string playlist =
        dir.write("02.flv", localPlaylist(privateVideo, privateVideo)).string();
    const std::string target = oldTarget();
    testsupport::FileAccessWatch watch({privateVideo});
    ASSERT_TRUE(watch.valid());
    const struct
    {
        const char* what;
        std::vector<std::string> segments;
        const char* reason;
    } cases[] = {
        {"a playlist among them", {first, playlist}, "分段不是 FLV 或 MP4 格式"},
        {"a filler",
         {first, dir.write("filler", std::string(4096, 'x')).string()},
         "分段不是 FLV 或 MP4 格式"},
        {"a segment of sound only", {first, audio}, "分段的音视频流不一致"},
        {"a first segment without picture", {audio, first}, "分段中没有画面"},
        {"a missing segment", {first, dir.file("none.flv").string()}, "分段无法读取"},
        {"an FLV cut off after its header",
         {first, dir.write("cut.flv", testsupport::readFile(first).substr(0, 13)).string()},
         "分段无法读取"},
        {"none", {}, "没有分段"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectRefused(joinSegments(c.segments, target), c.reason, target);
    }
    EXPECT_FALSE(watch.touched()) << "a file the playlist names was opened";
}

} // namespace
