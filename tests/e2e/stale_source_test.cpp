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

    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("总数量：2"), QStringLiteral("视频下载失败"),
                           QStringLiteral("音频下载失败"), QStringLiteral("封面图下载失败"),
                           QStringLiteral("第1个下载完成"), QStringLiteral("视频下载完成"),
                           QStringLiteral("音频下载失败"), QStringLiteral("封面图下载完成"),
                           QStringLiteral("第2个下载完成")}));
    EXPECT_EQ(saved(next.fileBase, ".mp4"), sites->mediaBytes(KuaishouVideoName(next.id)));
    EXPECT_EQ(saved(next.fileBase, ".jpg"), sites->mediaBytes(KuaishouCoverName(next.id)));
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(streamOnly.link)});
}

} // namespace
