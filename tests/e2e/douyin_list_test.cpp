// A Douyin creator's page through the real window and browser against the demo sites: the
// window tells how many posts it has found while it lists, every post is saved from the
// page's list answers into the creator's folder, and the link leaves the box once all are.

#include "e2e_window.h"

#include <QProgressBar>
#include <QTimer>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

using DouyinList = e2e::BatchWindow;

TEST_F(DouyinList, ACreatorsPageIsListedAndEveryPostSavedIntoItsFolder)
{
    const std::string list = std::string("https://www.douyin.com/user/") + kDemoCreatorSecUid;
    form->setMemo1Text(list + "\r\n");
    // What the status line showed while the batch ran.
    QStringList shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = form->label_ing->text();
        if (shown.isEmpty() || shown.last() != text)
            shown.push_back(text);
    });
    watch.start(20);

    form->but_doClick();
    watch.stop();

    EXPECT_TRUE(shown.contains(QStringLiteral("正在获取作品列表：已找到2个")))
        << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("正在获取作品列表：已找到5个")))
        << shown.join(QLatin1Char('|')).toStdString();
    const fs::path folder = downloads() / fs::u8path(kDemoCreatorName);
    for (const std::string& id : DemoCreatorPosts()) {
        SCOPED_TRACE(id);
        const DemoItem item = DouyinItem(id);
        if (id == kImagePostId) {
            EXPECT_EQ(readFile(folder / fs::u8path(item.fileBase + "_01.webp")),
                      sites->mediaBytes(DouyinPictureName(id, 1)));
        } else {
            EXPECT_EQ(readFile(folder / fs::u8path(item.fileBase + ".mp4")),
                      sites->mediaBytes(DouyinVideoName(id)));
        }
    }
    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("共5个作品，逐个下载")))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.last().startsWith(QStringLiteral("下载结束：完成1个链接，失败0个链接")))
        << log.last().toStdString();
    EXPECT_TRUE(boxLines().isEmpty()) << boxLines().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(pageAsked("www.douyin.com/video/"));
    // 总进度 counts the list as its posts.
    EXPECT_EQ(form->ProgressBar2->maximum(), static_cast<int>(DemoCreatorPosts().size()));
    EXPECT_EQ(form->ProgressBar2->value(), form->ProgressBar2->maximum());
}

} // namespace
