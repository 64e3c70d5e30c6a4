// The main window's fetch and output step against loopback servers (offscreen).

#include "gui/Unit_gaoji.h"
#include "gui/main_window/Unit_main.h"

#include "base/myfuns.h"
#include "download/file_fetcher.h"
#include "download/item_download.h"
#include "history/history_store.h"
#include "settings/app_globals.h"
#include "settings/settings.h"
#include "support/loopback_server.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture with a real window and a loopback server that has three routes: a whole video, a slow
// one and a 404. The tests hand the routes' addresses to the window and look at the files, texts
// and logs it leaves.
class MainWindowDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::writeOfflineServiceIni(dir.dir());
        dir.write("config/isfirst.txt", "1");
        form = std::make_unique<TForm_main>(nullptr, dir.dir());
        auto& srv = server->server();
        srv.Get("/video", [this](const httplib::Request& req, httplib::Response& res) {
            referer = req.get_header_value("Referer");
            // The body is 24 bytes of header and 4072 of filler, 4096 in all. Its literal is split
            // after \x18 because the f that follows is a hex digit and would be read into the
            // escape, and the length is passed because the text contains NUL bytes.
            res.set_content(body, "video/mp4");
        });
        srv.Get("/slow3", [this](const httplib::Request&, httplib::Response& res) {
            // Three bytes are announced and sent in two parts: offset 0 yields a, then offset 1
            // waits 400 ms and yields bc, which completes the three.
            res.set_content_provider(3, "video/mp4",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             return sink.write("a", 1);
                                         server->hold(400ms);
                                         return sink.write("bc", 2);
                                     });
        });
        srv.Get("/missing",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    }

    QStringList logLines() const
    {
        return form->Memo2->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    testsupport::TempDir dir{"vh-main-download"};
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<LoopbackServer> server = makeHttpServer();
    // Taken for a video by its first bytes, an MP4 file type box.
    std::string body = std::string("\0\0\0\x18"
                                   "ftypisom\0\0\x02\0isommp41",
                                   24) +
                       std::string(4072, 'm');
    std::string referer;
};

TEST_F(MainWindowDownload, ProgressTextsAndBar)
{
    form->Label_pro1->setText(QStringLiteral("previous"));
    form->idhttp_beginwork(3);
    EXPECT_EQ(TransferTotal, 3);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    // 1 byte of 3 gives 33.33%, and the bar counts in bytes here because the total fits its range.
    form->idhttp_onwork(1);
    EXPECT_EQ(form->Label_pro1->text(), QStringLiteral("33.33%"));
    EXPECT_EQ(form->Label_pro2->text(), QStringLiteral("33.33%"));
    EXPECT_EQ(form->ProgressBar1->value(), 1);
    form->idhttp_endwork();
    EXPECT_EQ(form->ProgressBar1->value(), 3);

    // No announced size: the bar stays empty and the texts keep their value.
    form->idhttp_beginwork(0);
    form->idhttp_onwork(500);
    EXPECT_EQ(form->Label_pro1->text(), QStringLiteral("33.33%"));
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    form->idhttp_endwork();
    EXPECT_EQ(form->ProgressBar1->value(), 0);

    // Sizes beyond the bar's int range are shown in coarser steps.
    const qint64 big = 6LL * 1024 * 1024 * 1024;
    // 6 GiB is 6442450944, past the int limit of 2147483647. Half of it must still fill half the
    // bar, and the tolerance of 1 covers rounding.
    form->idhttp_beginwork(big);
    form->idhttp_onwork(big / 2);
    EXPECT_EQ(form->Label_pro1->text(), QStringLiteral("50.00%"));
    EXPECT_NEAR(form->ProgressBar1->value(), form->ProgressBar1->maximum() / 2, 1);
}

TEST_F(MainWindowDownload, WindowKeepsServingEventsDuringATransfer)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer belongs to this thread, so it can tick only if downpic runs the event loop while
    // it waits. A pause of 400 ms has room for about eight ticks of 50 ms, and asking for three
    // leaves leeway on a loaded machine.
    timer.start(50);
    const std::string target = dir.dir() + "slow.mp4";
    ASSERT_TRUE(form->downpic(server->url("/slow3"), "https://www.douyin.com/", target));
    EXPECT_GE(ticks, 3); // the server paused 400 ms
    EXPECT_EQ(testsupport::readFile(target), "abc");
    EXPECT_EQ(form->Label_pro1->text(), QStringLiteral("100.00%"));
    EXPECT_EQ(form->ProgressBar1->value(), 3);
}

TEST_F(MainWindowDownload, TestModeBoxDecidesTheErrorLog)
{
    // downpic is not handed this window, yet ticking its CheckBox2 is all that switches the error
    // log on between the two calls.
    TForm_gaoji gaoji;
    const std::string logFile = LogDir + "errormessage_downpic.txt";
    const std::string target = dir.dir() + "x.mp4";

    gaoji.CheckBox2->setChecked(false);
    EXPECT_FALSE(form->downpic(server->url("/missing"), "", target));
    // The log must be absent here, so that the file read further down can only come from the
    // second call.
    EXPECT_FALSE(fs::exists(logFile));

    gaoji.CheckBox2->setChecked(true);
    EXPECT_FALSE(form->downpic(server->url("/missing"), "", target));
    const std::string line = testsupport::readFile(logFile);
    EXPECT_NE(line.find("404"), std::string::npos) << line;
    EXPECT_NE(line.find(server->url("/missing")), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(MainWindowDownload, BegindownSavesLogsAndRecords)
{
    // Paths are put together by plain concatenation, so saveroompath has to end with the
    // delimiter.
    saveroompath = dir.dir() + "out" + base::PathDelim;
    fs::create_directories(saveroompath);
    issitesave = 1;
    ishistory = 1;
    form->Check_isaudio->setChecked(false);
    form->check_iscover->setChecked(true);
    form->Memo2->clear();

    // One call with three outcomes: the video arrives, the audio has no address and the cover
    // answers 404. The log lines below show that a failed audio step does not stop the cover step.
    form->begindown("https://www.douyin.com/video/1", "好看的风景", "1", server->url("/video"), "",
                    server->url("/missing"));
    // Put back before the checks, since a failed ASSERT leaves the test at once and this global
    // would carry over to later tests, where t.mp4 is expected directly in the base folder.
    issitesave = 0;

    const std::string video = saveroompath + "抖音" + base::PathDelim + "好看的风景.mp4";
    EXPECT_EQ(testsupport::readFile(video), body);
    EXPECT_EQ(referer, "https://www.douyin.com/");
    EXPECT_EQ(logLines(),
              (QStringList{QStringLiteral("视频下载完成"), QStringLiteral("音频下载失败"),
                           QStringLiteral("封面图下载失败（HTTP 404）")}));
    const auto rows = ListHistoryPage(HistoryDbFile, "", 0, 10);
    ASSERT_EQ(rows.size(), 1u);
    // The history row holds the folder with its trailing delimiter, not the path of the video
    // file.
    EXPECT_EQ(rows[0].path, saveroompath + "抖音" + base::PathDelim);
}

TEST_F(MainWindowDownload, MissingBaseFolderIsMadeAgainNotSwapped)
{
    saveroompath = dir.dir() + "gone" + base::PathDelim;
    form->begindown("https://www.douyin.com/video/2", "t", "2", server->url("/video"), "", "");
    EXPECT_EQ(saveroompath, dir.dir() + "gone" + base::PathDelim);
    EXPECT_TRUE(fs::exists(saveroompath + "t.mp4"));
    EXPECT_FALSE(fs::exists(AppDir + "下载" + base::PathDelim + "t.mp4"));
}

} // namespace
