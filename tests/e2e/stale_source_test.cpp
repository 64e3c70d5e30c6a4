// Two Kuaishou links in a row where the first has nothing to fetch: the page source asked for
// the first page must not be read as the second page's.

#include "e2e_window.h"

namespace {

using namespace testsupport;

class StaleSource : public e2e::BatchWindow
{
};

TEST_F(StaleSource, EachLinkReadsItsOwnPage)
{
    const DemoItem streamOnly = KuaishouItem("blob01");
    const DemoItem next = KuaishouItem("3xdemo02");
    form->setMemo1Text(streamOnly.link + "\r\n" + next.link + "\r\n");

    form->but_doClick();

    EXPECT_EQ(
        logLines(),
        (QStringList{QStringLiteral("总数量：2"), QStringLiteral("视频下载失败"),
                     QStringLiteral("无单独音频"), QStringLiteral("封面图下载失败"),
                     QStringLiteral("第1个下载完成"), QStringLiteral("视频下载完成"),
                     QStringLiteral("无单独音频"), QStringLiteral("封面图下载完成"),
                     QStringLiteral("第2个下载完成"),
                     QStringLiteral("下载结束：完成1个链接，失败1个链接，保存2个文件"),
                     QStringLiteral("失败的链接："), QString::fromStdString(streamOnly.link)}));
    EXPECT_EQ(saved(next.fileBase, ".mp4"), sites->mediaBytes(KuaishouVideoName(next.id)));
    EXPECT_EQ(saved(next.fileBase, ".jpg"), sites->mediaBytes(KuaishouCoverName(next.id)));
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(streamOnly.link)});
}

} // namespace
