// Bilibili videos of the older and the longer kinds, through the real window and browser
// against the demo sites: a video served in three FLV segments (one of them refused at its
// first address) joined into one MP4, and a video of three parts saved part by part.

#include "e2e_window.h"

#include "support/media_streams.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class Bilibili : public e2e::BatchWindow
{
};

TEST_F(Bilibili, SegmentsAreJoinedAndEveryPartIsSaved)
{
    const DemoItem segmented = BilibiliItem(kSegmentedId);
    const DemoItem parts = BilibiliItem(kMultiPartId);
    form->setMemo1Text(segmented.link + "\r\n" + parts.link + "\r\n");

    form->but_doClick();

    const QStringList lines = logLines();
    const auto has = [&lines](const std::string& line) { return lines.contains(q(line)); };
    // Every segment, the second from its backup address, joined into one video whose length
    // is the sum of theirs.
    EXPECT_TRUE(
        has("视频分段02改用备用地址: " + mediaAddress(BilibiliSegmentName(segmented.id, 2)) +
            "?deadline=1702300000&os=ks3cbv"))
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(has("视频分段合并完成（3段）"));
    EXPECT_TRUE(has("无单独音频"));
    EXPECT_FALSE(has("音频下载失败"));
    EXPECT_TRUE(mediaAsked("media-refused bili-" + segmented.id + "-seg2-forbidden.flv"));
    double sum = 0;
    for (int n = 1; n <= kSegmentCount; ++n) {
        TempDir one("vh-segment");
        sum +=
            CountStreams(one.write("s.flv", sites->mediaBytes(BilibiliSegmentName(segmented.id, n)))
                             .string())
                .seconds;
        EXPECT_FALSE(exists(segmented.fileBase, "_0" + std::to_string(n) + ".flv"));
    }
    const StreamCount joined =
        CountStreams((downloads() / fs::u8path(segmented.fileBase + ".mp4")).string());
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_NEAR(joined.seconds, sum, 0.25);
    EXPECT_NE(joined.format.find("mp4"), std::string::npos);
    // The full cover, not the scaled copy the page names.
    EXPECT_EQ(saved(segmented.fileBase, ".jpg"),
              sites->mediaBytes(BilibiliCoverName(segmented.id)));
    EXPECT_TRUE(mediaAsked("media-begin " + BilibiliCoverName(segmented.id)));

    // The multi-part video: each part from its own page, under its own name.
    EXPECT_TRUE(has("共3个分P，逐个下载"));
    for (int n = 1; n <= kMultiPartCount; ++n) {
        SCOPED_TRACE(n);
        const DemoItem part = BilibiliPartItem(parts.id, n);
        EXPECT_TRUE(
            pageAsked("page www.bilibili.com/video/" + parts.id + "/?p=" + std::to_string(n)));
        const StreamCount video =
            CountStreams((downloads() / fs::u8path(part.fileBase + ".mp4")).string());
        EXPECT_EQ(video.video, 1);
        EXPECT_EQ(video.audio, 1);
        EXPECT_EQ(saved(part.fileBase, ".m4a"),
                  sites->mediaBytes(BilibiliAudioName(parts.id + "-p" + std::to_string(n))));
    }
    EXPECT_FALSE(exists(parts.fileBase, ".mp4"));

    EXPECT_EQ(lines.last(), QStringLiteral("下载结束：完成2个链接，失败0个链接，保存11个文件"));
    // Both links were saved whole: none stays in the box.
    EXPECT_TRUE(boxLines().isEmpty());
}

} // namespace
