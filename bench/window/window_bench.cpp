// The window's own costs, each next to a reference measured in the same run:
//  - the CPU time of a 4 s wait (delays), next to a bare event-loop wait of the same length;
//  - removing a finished link from the link box at 200, 2 000 and 20 000 links, next to
//    rewriting the whole box with the text removal;
//  - the Douyin method on a 20 MB detail answer, next to one parse of that answer and to the
//    three parses the method used to make.

#include "download/batch_driver.h"
#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"
#include "resolve/site_methods.h"
#include "resolve/uDouyinParser.h"
#include "session/waits.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double cpuMillis()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double wallMillis(const std::function<void()>& op)
{
    const auto start = Clock::now();
    op();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpuOf(const std::function<void()>& op)
{
    const double start = cpuMillis();
    op();
    return cpuMillis() - start;
}

void waitBench()
{
    const double ours = cpuOf([] { delays(4000); });
    const double reference = cpuOf([] {
        QEventLoop loop;
        QTimer::singleShot(4000, &loop, &QEventLoop::quit);
        loop.exec();
    });
    std::printf("a 4 s wait with the window shown (CPU ms)\n");
    std::printf("    %-40s %8.1f\n", "delays(4000)", ours);
    std::printf("    %-40s %8.1f   (reference)\n", "a bare event-loop wait of 4 s", reference);
}

void removalBench(TForm_main& form)
{
    std::printf("\nremoving a finished link from the link box (ms)\n");
    std::printf("    %-10s %12s %16s\n", "links", "line by line", "whole box (ref.)");
    for (const int n : {200, 2000, 20000}) {
        std::string box;
        for (int i = 0; i < n; ++i)
            box += "https://v.douyin.com/bench" + std::to_string(i) + "/\r\n";
        const std::string link = "https://v.douyin.com/bench" + std::to_string(n / 2) + "/";
        form.setMemo1Text(box);
        QCoreApplication::processEvents();
        const double ours = wallMillis([&] {
            form.removeLinkFromBox(link);
            QCoreApplication::processEvents();
        });
        form.setMemo1Text(box);
        QCoreApplication::processEvents();
        const double reference = wallMillis([&] {
            form.setMemo1Text(download::removeLinkLines(form.Memo1Text(), link));
            QCoreApplication::processEvents();
        });
        std::printf("    %-10d %12.2f %16.2f\n", n, ours, reference);
    }
}

// A detail answer of about `megabytes` MB: the fixture's members and a large list of
// comments before status_code.
std::string bigDetail(int megabytes)
{
    std::string json =
        R"({"aweme_detail":{"aweme_id":"7301234567890123456","desc":"海边日落 #旅行",)"
        R"("video":{"play_addr":{"url_list":["https://v.example/1.mp4"]},)"
        R"("cover":{"url_list":["https://p.example/1.jpeg"]}},)"
        R"("music":{"play_url":{"url_list":["https://m.example/1.mp3"]}},"comments":[)";
    const std::string row =
        R"({"cid":"7301234567890123456","text":"很好看的视频，谢谢分享","digg_count":12,"user":{"nickname":"用户","uid":"1"}},)";
    while (json.size() < static_cast<std::size_t>(megabytes) * 1024 * 1024)
        json += row;
    json.back() = ']';
    json += R"(},"status_code":0})";
    return json;
}

// A host whose answer is in at once: what the method costs besides its wait.
class ReadyHost : public SiteMethodHost
{
public:
    explicit ReadyHost(std::string answer) : m_answer(std::move(answer)) {}
    void loadAddress(const std::string&) override {}
    void wait(int) override {}
    int waitForData(int) override { return 0; }
    void setCapture(const std::string&, const std::string&) override {}
    std::string capturedText() override { return m_answer; }
    void requestPageSource() override {}
    std::string pageSourceText() override { return {}; }
    void clearPageSourceText() override {}
    void appendLog(const std::string&) override {}
    void showStatus(const std::string&) override {}
    bool testMode() override { return false; }
    std::string logDir() override { return {}; }

private:
    std::string m_answer;
};

void douyinBench()
{
    const std::string answer = bigDetail(20);
    ReadyHost host(answer);
    (void)ReadDouyinDetail(answer); // the first parse also grows the heap: not counted
    std::string title;
    const double method = wallMillis(
        [&] { title = resolve::runDouyinMethod(host, "https://v.douyin.com/a/?t=1").title; });
    const double one = wallMillis([&] { (void)ReadDouyinDetail(answer); });
    const double three = wallMillis([&] {
        (void)ParseDouyinDetail(answer);
        (void)DouyinTitleOf(answer);
        (void)DouyinVideoIdOf(answer);
    });
    std::printf("\nthe Douyin method on a %.0f MB detail answer (ms)%s\n",
                answer.size() / 1048576.0, title.empty() ? "  (no title read!)" : "");
    std::printf("    %-40s %8.0f\n", "runDouyinMethod, answer already in", method);
    std::printf("    %-40s %8.0f   (reference: one parse)\n", "ReadDouyinDetail", one);
    std::printf("    %-40s %8.0f   (reference: the three parses of before)\n",
                "ParseDouyinDetail + DouyinTitleOf + Id", three);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    testsupport::TempDir app{"vh-bench-window"};
    testsupport::writeOfflineServiceIni(app.dir());
    app.write("config/isfirst.txt", "1");
    setenv("VIDHARBOR_BROWSER_ARGS", testsupport::offlineBrowserArgs().c_str(), 1);

    TForm_main form(nullptr, app.dir());
    TForm_gaoji gaoji;
    form.show();
    delays(3000); // the browser starts meanwhile

    waitBench();
    removalBench(form);
    douyinBench();
    return 0;
}
