// Douyin's renditions through the real window and browser against the demo sites: the
// advanced window's "画质" picks which entry of video.bit_rate is saved, play_addr staying
// the last fallback; an answer without music says so.

#include "e2e_window.h"

#include <QComboBox>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class DouyinQuality : public e2e::BatchWindow
{
protected:
    // The video files the media host was asked for, in order.
    std::vector<std::string> videosAsked() const
    {
        std::vector<std::string> names;
        for (const auto& e : sites->events())
            if (e.what.rfind("media-begin ", 0) == 0 && e.what.find(".mp4") != std::string::npos)
                names.push_back(e.what.substr(12));
        return names;
    }
};

TEST_F(DouyinQuality, BestRenditionByDefaultTheH264OneWhenCompatible)
{
    const DemoItem item = DouyinItem(kBitRateId);
    const DemoItem silent = DouyinItem(kNoMusicId);
    const struct
    {
        const char* choice;
        int rendition; // DouyinRenditionName's number
        const char* line;
    } cases[] = {
        {"最高", 3, "画质: 1080x1920 60fps H.265 1803kbps（1080_1_1）"},
        {"兼容", 1, "画质: 1080x1920 30fps H.264 2412kbps（normal_1080_0）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        // The setting takes effect when it is saved, as the window's other settings do.
        gaoji->ComboBox1->setCurrentText(QString::fromUtf8(c.choice));
        gaoji->but_doClick();
        fs::remove_all(downloads());
        form->Memo2->clear();
        const std::size_t before = videosAsked().size();
        form->setMemo1Text(item.link + "\r\n" + silent.link + "\r\n");

        form->but_doClick();

        const std::string chosen = DouyinRenditionName(item.id, c.rendition);
        EXPECT_EQ(saved(item.fileBase, ".mp4"), sites->mediaBytes(chosen));
        const std::vector<std::string> asked = videosAsked();
        ASSERT_GT(asked.size(), before);
        EXPECT_EQ(asked[before], chosen); // the first address tried, nothing before it
        const QStringList log = logLines();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line)))
            << log.join(QLatin1Char('\n')).toStdString();
        // The answer without music: the video and cover, and no audio of its own.
        const int second = log.indexOf(QStringLiteral("第1个下载完成"));
        ASSERT_GE(second, 0);
        const QStringList tail = log.mid(log.size() - 5, 3);
        EXPECT_EQ(tail, (QStringList{QStringLiteral("视频下载完成"), QStringLiteral("无单独音频"),
                                     QStringLiteral("封面图下载完成")}));
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("下载结束：完成2个链接，失败0个链接")))
            << log.last().toStdString();
    }
}

} // namespace
