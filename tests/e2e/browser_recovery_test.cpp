// A browser that dies or gets stuck in the middle of a batch, through the real window and
// browser: the link being processed fails with the browser's reason, the browser mends
// itself, and the next links are saved. Page dialogs do not stop a link, a slow server is no
// stuck page, and nothing a page does (dialogs, scripts, navigations) reaches the next link.

#include "e2e_window.h"

#include "support/processes.h"

#include <QTimer>

#include <chrono>
#include <csignal>
#include <functional>

namespace {

using namespace testsupport;

class BrowserRecovery : public e2e::BatchWindow
{
protected:
    // Runs `action` once the demo sites were asked for `what`, checking every 20 ms.
    void onceAsked(const std::string& what, std::function<void()> action)
    {
        auto* timer = new QTimer(form.get());
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, what, action] {
            if (pageAsked(what)) {
                timer->stop();
                action();
            }
        });
        timer->start(20);
    }

    // The browser's renderer processes (they name the installation's profile folder).
    std::vector<pid_t> renderers() const
    {
        std::vector<pid_t> found;
        for (pid_t pid : ProcessesMentioning(app.dir() + "cef109"))
            if (CommandLineOf(pid).find("--type=renderer") != std::string::npos)
                found.push_back(pid);
        return found;
    }

    // The log lines of the link at position `r`, from its first line to its end line.
    QStringList linkLines(int r) const
    {
        const QStringList lines = logLines();
        const QString own = QStringLiteral("第") + QString::number(r) + QStringLiteral("个");
        qsizetype from = 1; // after the count
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].endsWith(QStringLiteral("个下载完成")) &&
                !lines[i].endsWith(QStringLiteral("个下载失败")))
                continue;
            if (lines[i].startsWith(own))
                return lines.mid(from, i - from + 1);
            from = i + 1;
        }
        return {};
    }

    // Compared whole but not printed: the files are 48 KiB.
    bool savedAsServed(const DemoItem& item, const std::string& mediaName) const
    {
        return saved(item.fileBase, ".mp4") == sites->mediaBytes(mediaName);
    }

    std::string dump() const { return logLines().join(QLatin1Char('|')).toStdString(); }
};

TEST_F(BrowserRecovery, AKilledBrowserOrRendererFailsThatLinkAndTheNextAreSaved)
{
    struct Case
    {
        const char* what;
        std::function<void()> kill;
        QStringList reasons; // what the killed link may be failed with
    };
    // Renderers killed while a navigation to another site is under way (its new renderer
    // included) now and then leave a page that neither reports the crash nor answers: the
    // browser is then ended as a stuck one, and the link says so.
    const Case cases[] = {
        {"browser",
         [this] { ::kill(static_cast<pid_t>(form->web1->ProcessId()), SIGKILL); },
         {QStringLiteral("浏览器已退出")}},
        {"renderer",
         [this] {
             for (pid_t pid : renderers())
                 ::kill(pid, SIGKILL);
         },
         {QStringLiteral("浏览器已退出"), QStringLiteral("浏览器无响应")}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        const DemoItem first = KuaishouItem("3xkill" + std::to_string(round) + "a");
        const DemoItem killed = XiaohongshuItem("65770a1b00000000k" + std::to_string(round));
        const DemoItem douyin = DouyinItem("730299000000000000" + std::to_string(round));
        const DemoItem last = KuaishouItem("3xkill" + std::to_string(round) + "b");
        form->Memo2->clear();
        form->setMemo1Text(first.link + "\r\n" + killed.link + "\r\n" + douyin.link + "\r\n" +
                           last.link + "\r\n");
        onceAsked("explore/" + killed.id, c.kill);

        form->but_doClick();

        const QStringList killedLines = linkLines(2);
        ASSERT_EQ(killedLines.size(), 2) << dump();
        EXPECT_TRUE(c.reasons.contains(killedLines[0])) << dump();
        EXPECT_EQ(killedLines[1], QStringLiteral("第2个下载失败")) << dump();
        EXPECT_EQ(linkLines(3).last(), QStringLiteral("第3个下载完成")) << dump();
        EXPECT_EQ(
            logLines().mid(logLines().size() - 3),
            (QStringList{QStringLiteral("下载结束：完成3个链接，失败1个链接，保存7个文件"),
                         QStringLiteral("失败的链接："), QString::fromStdString(killed.link)}))
            << dump();
        EXPECT_TRUE(exists(first.fileBase, ".mp4"));
        EXPECT_FALSE(exists(killed.fileBase, ".mp4"));
        EXPECT_TRUE(savedAsServed(douyin, DouyinVideoName(douyin.id)));
        EXPECT_TRUE(savedAsServed(last, KuaishouVideoName(last.id)));
        EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(killed.link)});
    }
    EXPECT_NE(form->web1->BrowserId(), 0);
}

TEST_F(BrowserRecovery, DialogsAreDismissedAndAStuckPageFailsItsLinkAlone)
{
    const DemoItem asking = KuaishouItem("3xdialogs");
    const DemoItem stuck = KuaishouItem("3xendless");
    const DemoItem last = KuaishouItem("3xafter"); // a page of the same site as the stuck one
    // The page's own script runs only once every dialog is closed.
    sites->setPageScript("short-video/" + asking.id,
                         "alert('提示'); confirm('确定吗？'); prompt('名字', '');");
    sites->setPageScript("short-video/" + stuck.id, "while (true) {}");
    form->setMemo1Text(asking.link + "\r\n" + stuck.link + "\r\n" + last.link + "\r\n");

    form->but_doClick();

    EXPECT_EQ(linkLines(1).last(), QStringLiteral("第1个下载完成")) << dump();
    EXPECT_TRUE(savedAsServed(asking, KuaishouVideoName(asking.id)));
    // Stuck from its first script, the page yields nothing within the data wait, which ends
    // the link before the page has left a probe unanswered long enough to be called stuck.
    // The next link has a page of its own.
    EXPECT_EQ(linkLines(2),
              (QStringList{QStringLiteral("视频下载失败"), QStringLiteral("无单独音频"),
                           QStringLiteral("封面图下载失败"), QStringLiteral("第2个下载完成")}))
        << dump();
    EXPECT_EQ(linkLines(3).last(), QStringLiteral("第3个下载完成")) << dump();
    EXPECT_TRUE(savedAsServed(last, KuaishouVideoName(last.id)));
    EXPECT_EQ(logLines().mid(logLines().size() - 2),
              (QStringList{QStringLiteral("失败的链接："), QString::fromStdString(stuck.link)}))
        << dump();
    EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(stuck.link)});
}

TEST_F(BrowserRecovery, ASlowServerIsNoStuckPage)
{
    // The first byte comes after 12 s, within the data wait of 14 s.
    const DemoItem slow = KuaishouItem("3xlate");
    sites->setPageDelay("short-video/" + slow.id, std::chrono::seconds(12));
    form->setMemo1Text(slow.link + "\r\n");

    form->but_doClick();

    EXPECT_EQ(linkLines(1).last(), QStringLiteral("第1个下载完成")) << dump();
    EXPECT_TRUE(savedAsServed(slow, KuaishouVideoName(slow.id)));
    EXPECT_EQ(form->web1->FaultCount(), 0) << "the renderer was ended";
    EXPECT_TRUE(boxLines().isEmpty())
        << boxLines().join(QLatin1Char('|')).toStdString() << " after " << dump();
}

TEST_F(BrowserRecovery, APageLoopingDialogsLeavesTheNextLinkAlone)
{
    int round = 0;
    for (const char* dialog : {"alert('提示')", "confirm('确定吗？')", "prompt('名字', '')"}) {
        SCOPED_TRACE(dialog);
        ++round;
        // The dialogs begin as soon as the page has asked for its detail: its link is saved,
        // and the page is still at it when the next link comes.
        const DemoItem looping = DouyinItem("730600000000000000" + std::to_string(round));
        const DemoItem next = DouyinItem("730601000000000000" + std::to_string(round));
        sites->setPageScript("video/" + looping.id,
                             std::string("var ask = window.fetch; window.fetch = function () {"
                                         "  var asked = ask.apply(this, arguments);"
                                         "  setTimeout(function () { for (;;) { ") +
                                 dialog + "; } });  return asked; };");
        form->Memo2->clear();
        form->setMemo1Text(looping.link + "\r\n" + next.link + "\r\n");

        form->but_doClick();

        EXPECT_EQ(linkLines(1).last(), QStringLiteral("第1个下载完成")) << dump();
        EXPECT_EQ(linkLines(2).last(), QStringLiteral("第2个下载完成")) << dump();
        EXPECT_TRUE(savedAsServed(next, DouyinVideoName(next.id)));
        EXPECT_TRUE(boxLines().isEmpty()) << dump();
    }
}

TEST_F(BrowserRecovery, APageThatNeverSettlesFailsAsSuchAndTheNextLinkIsSaved)
{
    struct Case
    {
        const char* what;
        std::string id;
        const char* script; // run first on the page
    };
    const Case cases[] = {
        {"endless redirects", kEndlessRedirectId, ""},
        {"script navigations", "7305000000000000002",
         "location.replace(location.pathname + '?hop=' + "
         "(Number(new URLSearchParams(location.search).get('hop')) + 1));"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DemoItem moving = DouyinItem(c.id);
        const DemoItem next =
            DouyinItem(c.id == kEndlessRedirectId ? "7305000000000000011" : "7305000000000000012");
        if (*c.script)
            sites->setPageScript("video/" + c.id, c.script);
        form->Memo2->clear();
        form->setMemo1Text(moving.link + "\r\n" + next.link + "\r\n");

        form->but_doClick();

        EXPECT_EQ(linkLines(1),
                  (QStringList{QStringLiteral("页面不断跳转"), QStringLiteral("第1个下载失败")}))
            << dump();
        EXPECT_EQ(linkLines(2).last(), QStringLiteral("第2个下载完成")) << dump();
        EXPECT_TRUE(savedAsServed(next, DouyinVideoName(next.id)));
        EXPECT_EQ(boxLines(), QStringList{QString::fromStdString(moving.link)});
    }
}

} // namespace
