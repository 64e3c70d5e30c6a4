// Xiaohongshu notes as the site writes them in 2025, through the real window and browser: a
// signed video address on a host that checks its query, a state written as a script literal,
// notes without a title, and a state that cannot be read at all.

#include "e2e_window.h"

namespace {

using namespace testsupport;

class XiaohongshuNotes : public e2e::BatchWindow
{
protected:
    // The log lines of item `position`, between the previous item's closing line (or the
    // count) and its own.
    QStringList itemLines(int position) const
    {
        const QStringList all = logLines();
        const QString start = position > 1 ? QStringLiteral("第%1个下载").arg(position - 1)
                                           : QStringLiteral("总数量：");
        const QString own = QStringLiteral("第%1个下载").arg(position);
        qsizetype from = 0;
        while (from < all.size() && !all[from].startsWith(start))
            ++from;
        QStringList lines;
        for (qsizetype i = from + 1; i < all.size() && !all[i].startsWith(own); ++i)
            lines << all[i];
        return lines;
    }
};

TEST_F(XiaohongshuNotes, SignedVideoScriptStateUntitledNotesAndAnUnreadableState)
{
    const DemoItem video = XiaohongshuItem(kXiaohongshuSignedNoteId);
    const DemoItem pictures = XiaohongshuItem(kXiaohongshuScriptStateId);
    const DemoItem broken = XiaohongshuItem(kXiaohongshuBrokenStateId);
    gaoji->CheckBox2->setChecked(true); // test mode: every round of the data wait is dumped
    form->setMemo1Text(video.link + "\r\n" + pictures.link + "\r\n" + broken.link + "\r\n");

    form->but_doClick();

    // The signed address reached its host as the site signed it; the note has no title and is
    // named by og:title; its cover is og:image, a WebP picture.
    EXPECT_EQ(itemLines(1),
              (QStringList{QStringLiteral("视频下载完成"), QStringLiteral("无单独音频"),
                           QStringLiteral("封面图下载完成")}));
    EXPECT_EQ(video.fileBase, "傍晚的海边，风很温柔");
    EXPECT_TRUE(saved(video.fileBase, ".mp4") == sites->mediaBytes(XiaohongshuSignedVideoName()));
    EXPECT_TRUE(saved(video.fileBase, ".webp") == sites->mediaBytes(XiaohongshuSignedCoverName()));
    EXPECT_FALSE(pageAsked("media-refused"));

    // The image note's state holds new Map([]) and the like: its pictures are read, its name
    // is the first line of its text, and its first picture is its cover.
    EXPECT_EQ(itemLines(2),
              (QStringList{QStringLiteral("图文作品，没有视频"), QStringLiteral("无单独音频"),
                           QStringLiteral("封面图下载完成"), QStringLiteral("图片01下载完成"),
                           QStringLiteral("图片02下载完成")}));
    EXPECT_TRUE(saved(pictures.fileBase, "_01.webp") ==
                sites->mediaBytes(XiaohongshuScriptStatePictureName(1)));
    EXPECT_TRUE(saved(pictures.fileBase, "_02.jpg") ==
                sites->mediaBytes(XiaohongshuScriptStatePictureName(2)));
    EXPECT_TRUE(saved(pictures.fileBase, ".webp") ==
                sites->mediaBytes(XiaohongshuScriptStatePictureName(1)));

    // The state that cannot be read fails the link with its reason.
    EXPECT_EQ(itemLines(3).first(), QStringLiteral("页面数据无法解析"));
    // No note waited out the rounds: the untitled image note's pictures and the unreadable
    // state each ended the wait.
    EXPECT_TRUE(logFile("xiaohongshu_sourcecont_7.txt").empty());
    EXPECT_EQ(logLines().mid(logLines().size() - 3),
              (QStringList{QStringLiteral("下载结束：完成2个链接，失败1个链接，保存5个文件"),
                           QStringLiteral("失败的链接："), q(broken.link)}));
}

} // namespace
