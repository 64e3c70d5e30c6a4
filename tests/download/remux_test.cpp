// Joining separate picture and sound streams into one MP4, on real streams made with
// libavcodec, and the damaged inputs a media host can hand over.

#include "download/remux.h"

#include "support/media_streams.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace download;
using testsupport::CountStreams;

namespace {

namespace fs = std::filesystem;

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
    const std::string target = dir.write("old.mp4", "old").string();
    const struct
    {
        const char* what;
        std::string video;
        std::string audio;
        const char* reason;
    } cases[] = {
        {"video not media", filler, audio, "视频流无法读取"},
        {"audio not media", video, filler, "音频流无法读取"},
        {"audio cut off after its first box", video, truncated, "音频流中没有声音"},
        {"the streams swapped", audio, video, "视频流中没有画面"},
        {"a missing file", dir.file("none.m4s").string(), audio, "视频流无法读取"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RemuxResult result = remuxStreams(c.video, c.audio, target);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(testsupport::readFile(target), "old");
        EXPECT_FALSE(leftovers());
    }
}

TEST_F(RemuxTest, UnwritableTargetFolder)
{
    const RemuxResult result =
        remuxStreams(video, audio, dir.file("no such folder/x.mp4").string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "无法写入");
}

TEST_F(RemuxTest, AudioExtensionNamesItsContainer)
{
    EXPECT_EQ(audioFileExtension(audio), ".m4a");
    // MPEG audio frames of silence, as the demo serves them.
    std::string mp3;
    for (int i = 0; i < 40; ++i)
        mp3 += std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    EXPECT_EQ(audioFileExtension(dir.write("a.bin", mp3).string()), ".mp3");
    EXPECT_EQ(audioFileExtension(dir.write("b.bin", "not media").string()), ".m4a");
}

} // namespace
