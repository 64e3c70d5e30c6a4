// Share links on the sites' short-link hosts, written with the plain scheme, answer with a
// redirect to the secure page. The data wait reads the page it lands on as soon as it is
// there, as it does for the page's own address, and never in the last rounds only.

#include "e2e_window.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

class ShortLink : public e2e::BatchWindow
{
protected:
    ShortLink() { plainShortLinks = true; }

    bool dumped(const std::string& name) const
    {
        return fs::exists(app.path() / "log" / (name + ".txt"));
    }
};

struct ShortCase
{
    DemoItem item;
    std::string link;
    std::string firstPage; // the server's record of the short link's request
    std::string video;     // media name
    std::string roundDump; // the data wait's dump of each round, without its number
};

TEST_F(ShortLink, EachSiteReadsThePageTheLinkRedirectsTo)
{
    const DemoItem dy = DouyinItem("7301000000000000002");
    const DemoItem ks = KuaishouItem("3xdemo02");
    const DemoItem xhs = XiaohongshuItem("65770a1b000000003c01");
    const ShortCase cases[] = {
        {dy, "http://v.douyin.com/" + dy.id + "/",
         "page v.douyin.com/" + dy.id + "/?t=", DouyinVideoName(dy.id), "cefcont_ys_"},
        {ks, "http://v.kuaishou.com/" + ks.id, "plain page v.kuaishou.com/" + ks.id + "?t=",
         KuaishouVideoName(ks.id), "kuaishou_sourcecont_"},
        {xhs, "http://xhslink.com/" + xhs.id, "plain page xhslink.com/" + xhs.id + "?t=",
         XiaohongshuVideoName(xhs.id), "xiaohongshu_sourcecont_"},
    };
    gaoji->CheckBox2->setChecked(true); // test mode: a dump per round of the data wait
    for (const ShortCase& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(app.path() / "log");
        fs::create_directories(app.path() / "log");
        form->Memo2->clear();
        form->setMemo1Text(c.link + "\r\n");

        form->but_doClick();

        EXPECT_TRUE(pageAsked(c.firstPage));
        EXPECT_EQ(saved(c.item.fileBase, ".mp4"), sites->mediaBytes(c.video));
        const QStringList log = logLines();
        ASSERT_GE(log.size(), 2);
        EXPECT_EQ(log.at(log.size() - 2), QStringLiteral("第1个下载完成"));
        EXPECT_TRUE(log.last().startsWith(QStringLiteral("下载结束：完成1个链接，失败0个链接")));
        // The wait ends as soon as the page's data is there, normally before the schedule's
        // first point (whose dump is then not written); one point more is allowed for a slow
        // machine, and the wait must end long before its last rounds.
        EXPECT_FALSE(dumped(c.roundDump + "3"));
    }
}

} // namespace
