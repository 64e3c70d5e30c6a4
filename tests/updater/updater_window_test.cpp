// The updater's window in a temporary installation against the loopback service: its layout,
// the list, the upgrade with its failures reported, the notice, the drawing of the rows, and
// the hand-over to the downloader at both ends.

#include "updater/Unit1.h"

#include "support/installation.h"
#include "support/modal_answer_gui.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"
#include "support/wait.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using testsupport::UpdateListEntry;

namespace {

// Reads the text from the model rather than from the painted row, so it works before any paint. A
// cell outside the model gives an empty string.
QString modelText(const TForm1& form, int row, int column)
{
    return form.ListView1->model()->index(row, column).data().toString();
}

// Members are destroyed in reverse order, so the window goes first, while the temporary directory,
// the key and the loopback service it works with still exist. Keep form declared last.
class UpdaterWindowTest : public ::testing::Test
{
protected:
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    testsupport::TempDir app{"vh-updater-window"};
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        // Gives the window this fixture's public key, which is what lets files signed with key
        // pass the signature check. Tests that need other settings overwrite the file before they
        // create the window.
        app.write("service.ini", service.serviceIni(key.publicKeyBase64(), ""));
        testsupport::WriteStartRecorder(app.file("vidharbor"), app.file("downloader-started"));
    }
    // The answer has to be in place before FormCreate(), which asks for the list. A second call in
    // one test replaces the window: the new one is built before the old one is destroyed.
    void open(const std::string& answer)
    {
        service.setIndexJson(answer);
        form = std::make_unique<TForm1>(app.dir());
        form->show();
        form->FormCreate();
    }
    // Keeps the event loop running while it waits, for at most five seconds. It looks for the
    // marker's existence alone, so a test that expects a second start must remove the first marker
    // beforehand.
    bool downloaderStarted()
    {
        return testsupport::waitProcessingEvents(
            [this] { return fs::exists(app.file("downloader-started")); },
            std::chrono::milliseconds(5000));
    }
};

TEST_F(UpdaterWindowTest, LayoutBeforeTheList)
{
    // Without FormCreate() the service is not asked, so everything below is the state the
    // constructor leaves behind.
    form = std::make_unique<TForm1>(app.dir());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vidharbor在线升级程序"));
    EXPECT_EQ(form->size(), QSize(535, 328));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // The mask joins both hints, so either button being present fails the check.
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    // geometry() is relative to the parent widget, so the numbers of a nested control are not
    // window coordinates.
    EXPECT_EQ(form->Image1->geometry(), QRect(8, 9, 114, 278));
    EXPECT_FALSE(form->Image1->pixmap().isNull());
    EXPECT_EQ(form->GroupBox1->geometry(), QRect(128, 8, 399, 279));
    EXPECT_EQ(form->GroupBox1->title(), QStringLiteral("需要升级的文件列表"));
    EXPECT_EQ(form->ListView1->geometry(), QRect(6, 16, 389, 223));
    // The last column takes what the other three leave of the list's width, less 4 pixels: 389 -
    // 50 - 100 - 80 - 4 = 155.
    const int widths[] = {50, 100, 80, 389 - 50 - 100 - 80 - 4};
    const char* titles[] = {"序号", "文件名", "大小", "更新时间"};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(form->ListView1->columnWidth(c), widths[c]) << c;
        EXPECT_EQ(form->ListView1->model()->headerData(c, Qt::Horizontal).toString(),
                  QString::fromUtf8(titles[c]));
    }
    EXPECT_EQ(form->st_allsize->geometry(), QRect(242, 221, 149, 17));
    EXPECT_EQ(form->st_allsize->text(), QStringLiteral("文件共：00.00MB"));
    EXPECT_EQ(form->ProgressBar1->geometry(), QRect(6, 241, 389, 16));
    EXPECT_EQ(form->ProgressBar2->geometry(), QRect(5, 259, 389, 16));
    EXPECT_EQ(form->filePercentText(), QStringLiteral("0.00%"));
    EXPECT_EQ(form->CnButton1->geometry(), QRect(425, 292, 103, 31));
    EXPECT_EQ(form->CnButton1->text(), QStringLiteral("一键升级"));
    EXPECT_EQ(form->CnButton1->cursor().shape(), Qt::PointingHandCursor);
    const std::pair<QLabel*, QPoint> statics[] = {
        {form->Static_status1, {7, 300}},   {form->st_st1_va, {47, 300}},
        {form->Static_status2, {111, 300}}, {form->st_st2_va, {164, 300}},
        {form->Static_status3, {263, 300}}, {form->st_st3_va, {306, 300}}};
    for (const auto& [label, place] : statics)
        EXPECT_EQ(label->pos(), place) << label->text().toStdString();
    EXPECT_EQ(form->st_st1_va->text(), QStringLiteral("00.00M"));
    EXPECT_EQ(form->st_st2_va->text(), QStringLiteral("00.00 秒"));
    EXPECT_EQ(form->st_st3_va->text(), QStringLiteral("0 秒"));
    EXPECT_FALSE(form->mypan->isVisible());
}

// "打开软件" looks like the live button it is: white on the program's teal face, on the status
// line, clear of the values before it and of "一键升级".
TEST_F(UpdaterWindowTest, OpenProgramIsALiveButton)
{
    form = std::make_unique<TForm1>(app.dir());
    form->show();
    // Held as a plain QWidget and read through the "text" property, so the test does not depend on
    // which button or label class draws it.
    QWidget* button = form->StaticText1;
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("打开软件"));
    EXPECT_EQ(button->geometry(), QRect(367, 296, 54, 24));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    const QImage face = button->grab().toImage();
    // A point just inside the corner shows the face colour, clear of the caption.
    EXPECT_EQ(face.pixelColor(2, 2), QColor(0, 150, 136));
    // Counts nearly white pixels. The teal face has a lightness of (150 + 0) / 2 = 75, far below
    // 230, so the background adds nothing to the count.
    int white = 0;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
            white += face.pixelColor(x, y).lightness() > 230 ? 1 : 0;
    EXPECT_GT(white, 20) << "the caption is drawn in white";
    // right() is the last pixel inside the rectangle: 367 + 54 - 1 = 420, which leaves a gap
    // before the upgrade button at 425.
    EXPECT_LT(button->geometry().right(), form->CnButton1->x());
    EXPECT_GT(button->x(), form->st_st3_va->x() + form->st_st3_va->width());
    form->grab().save(
        QString::fromStdString((fs::path(VH_BINARY_DIR) / "updater_buttons.png").string()));

    // A real click goes through event delivery, so this also proves that the button is connected
    // to its handler.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(downloaderStarted());
}

// Covers the rules for one list: which entries are left out, how rows are numbered, how sizes are
// shown and summed, and what the request carries.
TEST_F(UpdaterWindowTest, ListsTenFilesAndAsksWithoutTimestamp)
{
    std::vector<UpdateListEntry> entries;
    // 524288 bytes are 512 KB, so two such files make exactly 1 MB.
    for (int i = 1; i <= 10; ++i)
        entries.push_back({"f" + std::to_string(i) + ".dll", "f" + std::to_string(i) + ".dll", "",
                           0, 0, "524288"});
    // A size that is not a number must not spoil the list: the row stays, shows 0 KB and adds
    // nothing to the total.
    entries[0].size = "不是数字";
    entries[0].sizeAsText = true;
    app.write("f2.dll", "present");
    entries[1].ischeck_local = 1; // present: not listed
    // The trailing space checks that white space after the JSON does not make the answer
    // unreadable.
    open(testsupport::UpdateListAnswer(entries) + std::string(" "));

    ASSERT_EQ(form->ListView1->model()->rowCount(), 9);
    EXPECT_EQ(modelText(*form, 0, 0), QStringLiteral("01"));
    EXPECT_EQ(modelText(*form, 0, 1), QStringLiteral("f1.dll"));
    EXPECT_EQ(modelText(*form, 0, 2), QStringLiteral("0 KB"));
    // Numbers follow the rows and not the entries: f3.dll is the third entry but the second row,
    // so skipping f2.dll leaves no gap.
    EXPECT_EQ(modelText(*form, 1, 1), QStringLiteral("f3.dll"));
    EXPECT_EQ(modelText(*form, 1, 2), QStringLiteral("512 KB"));
    EXPECT_EQ(modelText(*form, 8, 0), QStringLiteral("09"));
    // The entries above set no time, so this is the default of UpdateListEntry.
    EXPECT_EQ(modelText(*form, 8, 3), QStringLiteral("2026-12-01 10:00"));
    // f1.dll counts as zero and f2.dll is not listed, which leaves eight files: 8 * 524288 =
    // 4194304 bytes, or 4.00 MB.
    EXPECT_EQ(form->st_allsize->text(), QStringLiteral("文件共：4.00 MB"));

    const auto asked = service.requestsTo("/api/index.php");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].params.at("s"), "Update");
    EXPECT_EQ(asked[0].params.at("a"), "index_json");
    EXPECT_EQ(asked[0].params.at("diskid").size(), 32u);
    EXPECT_EQ(asked[0].params.count("timestamp"), 0u);

    // Ten rows once the present file is gone: the last one reads "10".
    fs::remove(app.file("f2.dll"));
    // A second call rebuilds the list instead of adding to it; otherwise there would be 19 rows
    // here.
    form->getinfo();
    ASSERT_EQ(form->ListView1->model()->rowCount(), 10);
    EXPECT_EQ(modelText(*form, 9, 0), QStringLiteral("10"));
    EXPECT_EQ(modelText(*form, 9, 1), QStringLiteral("f10.dll"));
}

TEST_F(UpdaterWindowTest, NoServiceAnswerLeavesTheListEmpty)
{
    // Two kinds of useless answer, a body that is not JSON and an empty one, must lead to the same
    // message and the same empty window.
    for (const std::string& answer : {std::string("<html>502</html>"), std::string()}) {
        testsupport::SeenMessageBox seen;
        // The reply is arranged before open(), because the box is modal and FormCreate() does not
        // return until it is closed.
        testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
        open(answer);
        EXPECT_TRUE(seen.shown);
        // The way back to the downloader is named.
        EXPECT_EQ(seen.text, QStringLiteral("可能是网络错误,请检查网络\n点击“打开软件”返回主程序"));
        EXPECT_EQ(form->ListView1->model()->rowCount(), 0);
        EXPECT_EQ(form->st_allsize->text(), QStringLiteral("文件共：00.00MB"));
        EXPECT_TRUE(form->CnButton1->isEnabled());
    }
    // A picture of the window with its notice, for a look at both together.
    QImage notice;
    // The picture has to be taken before the box is closed. The captured reference stays valid,
    // since open() returns after the box has gone.
    testsupport::whenModalOpens([&](QWidget* box) {
        notice = box->grab().toImage();
        box->close();
    });
    open(std::string());
    ASSERT_FALSE(notice.isNull());
    QImage both(form->width(), form->height() + notice.height(), QImage::Format_RGB32);
    both.fill(Qt::darkGray);
    QPainter painter(&both);
    painter.drawImage(0, 0, form->grab().toImage());
    painter.drawImage(0, form->height(), notice);
    // Painting is finished before the image is saved.
    painter.end();
    both.save(QString::fromStdString((fs::path(VH_BINARY_DIR) / "updater_offline.png").string()));
}

// Nine entries in one run: two can be installed, and the others each meet a reason for refusal.
// One failure must not stop the entries after it, since the downloader comes last and still has to
// be replaced.
TEST_F(UpdaterWindowTest, UpgradeInstallsVerifiedFilesReportsTheRestAndStartsTheDownloader)
{
    const std::string plugin(200000, 'p');
    // The new downloader writes to a marker of its own, so its start can be told from that of the
    // recorder installed in SetUp(). It also records its arguments.
    const std::string downloader =
        "#!/bin/sh\necho \"new $*\" > '" + app.file("new-downloader-started").string() + "'\n";
    // The signature covers the local name in the list's spelling, with a backslash, while the file
    // is served and installed under a path with a slash.
    service.setSignedFile("/static/plugins/a.dll", plugin, key, "plugins\\a.dll");
    service.setSignedFile("/static/vidharbor", downloader, key, "vidharbor");
    service.setFile("/static/tampered.dll", "tampered");
    // A genuine signature over other contents: the key and the name are right, so the contents
    // alone cause the refusal.
    service.setFile("/static/tampered.dll.sig", key.signRelease("tampered.dll", "", "genuine"));
    // The name climbs out of the installation. Even a valid signature for exactly this name must
    // not get it written.
    service.setSignedFile("/static/evil.dll", "evil", key, "..\\evil.dll");
    service.setSignedFile("/static/busy.dll", "busy", key, "busy.dll");
    // Signed for the downloader's name: refused under any other.
    service.setSignedFile("/static/renamed.dll", "renamed", key, "vidharbor");
    // The updater's own name is refused although the file is properly signed.
    service.setSignedFile("/static/update", "not an updater", key, "update");
    service.setFile("/static/unsigned.dll", "unsigned");
    app.write("tampered.dll", "installed");
    app.write("update", "the running updater");
    // A directory that is not empty cannot be replaced by a file, which makes the last step of the
    // installation fail after the signature has passed.
    fs::create_directories(app.path() / "busy.dll" / "in-use");
    open(testsupport::UpdateListAnswer({
        {"plugins/a.dll", "plugins\\a.dll", "", 0, 0, "200000"},
        {"tampered.dll", "tampered.dll", "", 0, 0, "8"},
        {"evil.dll", "..\\evil.dll", "", 0, 0, "4"},
        {"busy.dll", "busy.dll", "", 0, 0, "4"},
        {"renamed.dll", "renamed.dll", "", 0, 0, "7"},
        {"update", "update", "", 0, 0, "0"},
        {"unsigned.dll", "unsigned.dll", "", 0, 0, "8"},
        {"unsigned.dll", "unsigned.dll", "", 0, 0, "8"},
        {"vidharbor", "vidharbor", "", 0, 0, std::to_string(downloader.size())},
    }));
    ASSERT_EQ(form->ListView1->model()->rowCount(), 9);

    // The click handler returns when the whole run is over, so the results can be checked straight
    // away.
    form->CnButton1Click();
    EXPECT_EQ(testsupport::readFile(app.file("plugins/a.dll")), plugin);
    // A file that fails its check leaves the installed copy as it was.
    EXPECT_EQ(testsupport::readFile(app.file("tampered.dll")), "installed");
    EXPECT_TRUE(fs::is_directory(app.path() / "busy.dll" / "in-use"));
    EXPECT_FALSE(fs::exists(app.path().parent_path() / "evil.dll"));
    // A forbidden name is turned down before the download, not after it.
    EXPECT_TRUE(service.requestsTo("/static/evil.dll").empty());
    EXPECT_FALSE(fs::exists(app.file("renamed.dll")));
    EXPECT_FALSE(fs::exists(app.file("unsigned.dll")));
    EXPECT_EQ(testsupport::readFile(app.file("update")), "the running updater");
    // Failures are counted per entry: unsigned.dll is listed twice and counts twice, giving 7 of
    // 9. The notice below names it once, so it shows six names.
    EXPECT_EQ(form->failedFiles().size(), 7u);

    EXPECT_TRUE(form->mypan->isVisible());
    // The tool tip holds the whole message on one line, in list order; the visible text is the
    // same message with line breaks put in.
    EXPECT_EQ(form->mypan->toolTip(),
              QStringLiteral("升级失败：tampered.dll（签名校验失败）、..\\evil.dll（不允许替换）、"
                             "busy.dll（无法替换）、renamed.dll（签名校验失败）、"
                             "update（不允许替换）、unsigned.dll（未签名）"));
    // Every name is shown, on as many lines as it takes, inside the window.
    EXPECT_EQ(form->mypan->text().remove(u'\n'), form->mypan->toolTip());
    // 40 is the height of a notice with a single line, so more than that means the text was
    // wrapped.
    EXPECT_GT(form->mypan->height(), 40);
    EXPECT_TRUE(form->rect().contains(form->mypan->geometry()));
    const QFontMetrics metrics(form->mypan->font());
    // The 20 pixels are the margin a notice adds to the width of its text.
    for (const QString& line : form->mypan->text().split(u'\n'))
        EXPECT_LE(metrics.horizontalAdvance(line) + 20, form->mypan->width()) << line.toStdString();
    form->grab().save(
        QString::fromStdString((fs::path(VH_BINARY_DIR) / "updater_failures.png").string()));
    EXPECT_EQ(form->countdown(), 5);
    // After a run the button has a different caption from the one it starts with.
    EXPECT_EQ(form->CnButton1->text(), QStringLiteral("开始升级"));
    EXPECT_TRUE(form->CnButton1->isEnabled());
    // Progress measures what has been dealt with, not what was installed, so it ends full in spite
    // of the failures.
    EXPECT_EQ(form->filePercentText(), QStringLiteral("100.00%"));
    EXPECT_EQ(form->overallPercentText(), QStringLiteral("100.00%"));

    // The downloader that starts is the one just installed, without arguments.
    ASSERT_TRUE(testsupport::waitProcessingEvents(
        [this] { return fs::exists(app.file("new-downloader-started")); },
        std::chrono::milliseconds(5000)));
    // The shell creates the file before echo writes to it, so existence alone is not enough:
    // reading too early would find it empty.
    testsupport::waitProcessingEvents(
        [this] { return testsupport::readFile(app.file("new-downloader-started")) != ""; },
        std::chrono::milliseconds(5000));
    // With no arguments "$*" expands to nothing, which leaves "new", the space and the line end.
    EXPECT_EQ(testsupport::readFile(app.file("new-downloader-started")), "new \n");
    EXPECT_FALSE(fs::exists(app.file("downloader-started")));
}

TEST_F(UpdaterWindowTest, WithoutAPublisherKeyNothingIsFetched)
{
    app.write("service.ini", service.serviceIni("", ""));
    // The file is available and correctly signed, so the missing public key is the one thing that
    // can hold it back.
    service.setSignedFile("/static/a.dll", "new", key, "a.dll");
    open(testsupport::UpdateListAnswer({{"a.dll", "a.dll", "", 0, 0, "3"}}));
    ASSERT_EQ(form->ListView1->model()->rowCount(), 1);
    form->CnButton1Click();
    // The list is still fetched and shown; the click stops before it asks for a file.
    EXPECT_TRUE(service.requestsTo("/static/a.dll").empty());
    EXPECT_FALSE(fs::exists(app.file("a.dll")));
    EXPECT_TRUE(form->mypan->isVisible());
    EXPECT_EQ(form->mypan->toolTip(), QStringLiteral("此版本未配置发布者公钥，无法在线更新"));
    EXPECT_TRUE(form->CnButton1->isEnabled());
    // The caption is unchanged because no run began.
    EXPECT_EQ(form->CnButton1->text(), QStringLiteral("一键升级"));
}

TEST_F(UpdaterWindowTest, SuccessNoticeAndAnEmptyList)
{
    // Sent without a length: the file's bar is full only at its end.
    service.setFile("/static/a.dll", "new", false);
    // The signature is set by hand, for the same contents and name, because the file itself was
    // set up without a length.
    service.setFile("/static/a.dll.sig", key.signRelease("a.dll", "", "new"));
    open(testsupport::UpdateListAnswer({{"a.dll", "a.dll", "", 0, 0, "3"}}));
    form->CnButton1Click();
    EXPECT_EQ(testsupport::readFile(app.file("a.dll")), "new");
    EXPECT_EQ(form->filePercentText(), QStringLiteral("100.00%"));
    EXPECT_EQ(form->ProgressBar1->value(), form->ProgressBar1->maximum());
    EXPECT_TRUE(form->failedFiles().empty());
    EXPECT_EQ(form->mypan->toolTip(), QStringLiteral("软件升级成功,正在打开主程序"));
    EXPECT_TRUE(downloaderStarted());

    // The marker from the first start would otherwise satisfy the second wait at once.
    fs::remove(app.file("downloader-started"));
    // An empty list counts as success: there is nothing to install, and the click goes on to the
    // downloader.
    open(testsupport::UpdateListAnswerRaw("[]"));
    form->CnButton1Click();
    EXPECT_EQ(form->mypan->toolTip(), QStringLiteral("软件升级成功,正在打开主程序"));
    EXPECT_TRUE(downloaderStarted());
}

TEST_F(UpdaterWindowTest, ClosingDuringTheUpgradeStopsIt)
{
    // A download host that trickles its file out.
    httplib::Server slow;
    // Ten bytes every 20 ms would take 1000000 / 10 * 0.02 = 2000 seconds, so the click can return
    // in time only if the transfer is broken off.
    slow.Get("/static/big.dll", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000000, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     // The write fails once the client has gone, and returning
                                     // that result ends the response.
                                     return sink.write("xxxxxxxxxx", 10);
                                 });
    });
    const int port = slow.bind_to_any_port("127.0.0.1");
    // Until the join below, use EXPECT and not ASSERT: an early return would destroy a thread that
    // can still be joined, which ends the whole test program.
    std::thread serving([&] { slow.listen_after_bind(); });
    // Written out in full because the list and the files come from different servers here: the
    // fixture answers the index, the slow host serves the downloads.
    app.write("service.ini", "[Service]\r\nServiceBaseUrl=" + service.baseUrl() +
                                 "\r\nUpdateFilesBaseUrl=http://127.0.0.1:" + std::to_string(port) +
                                 "\r\nPublisherKey=" + key.publicKeyBase64() + "\r\n");
    app.write("big.dll", "installed");
    // The second entry is there so that the run has something left to do when the window is
    // closed.
    open(testsupport::UpdateListAnswer(
        {{"big.dll", "big.dll", "", 0, 0, "1000000"}, {"next.dll", "next.dll", "", 0, 0, "1"}}));
    // The handler below blocks, yet this timer fires inside it, because events are processed
    // during the download. With the form as context the call is dropped if the form is destroyed
    // first.
    QTimer::singleShot(300, form.get(), [this] { form->close(); });
    const auto started = std::chrono::steady_clock::now();
    form->CnButton1Click();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(form->busy());
    // A partial download never takes the place of the installed file.
    EXPECT_EQ(testsupport::readFile(app.file("big.dll")), "installed");
    EXPECT_FALSE(form->mypan->isVisible());
    QApplication::processEvents();
    // Gives a downloader started by mistake time to leave its marker before the check that there
    // is none.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(app.file("downloader-started")));
    // The serving thread returns from listening after stop(), so the join has to come second.
    slow.stop();
    serving.join();
}

TEST_F(UpdaterWindowTest, EndsOnlyThisInstallationsRunningDownloader)
{
    // Long sleeps under the downloader's name, here and in another installation.
    const testsupport::InstallOptions sleeper{.standIns = {"vidharbor"},
                                              .serviceIni = std::nullopt};
    testsupport::makeInstallation(app.path(), {}, sleeper);
    // A second directory with a program of the same name: ending processes by name alone would
    // take this one down too.
    const testsupport::Installation other("vh-updater-other", {}, sleeper);
    QProcess ours, theirs;
    ours.start(QString::fromStdString(app.file("vidharbor").string()), {QStringLiteral("60")});
    theirs.start(QString::fromStdString(other.file("vidharbor").string()), {QStringLiteral("60")});
    ASSERT_TRUE(ours.waitForStarted(5000));
    ASSERT_TRUE(theirs.waitForStarted(5000));

    open(testsupport::UpdateListAnswerRaw("[]"));
    // Ended by the time the list is asked for (QProcess may have noticed already).
    EXPECT_TRUE(ours.state() == QProcess::NotRunning || ours.waitForFinished(5000));
    EXPECT_EQ(ours.exitStatus(), QProcess::CrashExit); // ended by a signal
    EXPECT_EQ(theirs.state(), QProcess::Running);
    // kill() only sends the signal; the wait makes sure the process is gone before its directory
    // is removed.
    theirs.kill();
    theirs.waitForFinished(5000);
}

TEST_F(UpdaterWindowTest, NoticeCountsDown)
{
    form = std::make_unique<TForm1>(app.dir());
    form->show();
    form->laymsg(QStringLiteral("软件升级成功"), 0);
    EXPECT_TRUE(form->mypan->isVisible());
    EXPECT_EQ(form->countdown(), 2);
    // A short notice is as wide as its text plus the margin, and one line high.
    EXPECT_EQ(form->mypan->width(), form->GetWidthText(QStringLiteral("软件升级成功")) + 20);
    EXPECT_EQ(form->mypan->height(), 40);
    // Centred vertically with integer division: (328 - 40 + 1) / 2 = 144.
    EXPECT_EQ(form->mypan->y(), (328 - 40 + 1) / 2);
    // One pixel of tolerance covers the rounding of the centre for odd and even widths.
    EXPECT_LE(std::abs(form->mypan->geometry().center().x() - 535 / 2), 1);
    EXPECT_TRUE(form->Timermsg->isActive());
    // The ticks are made by calling the handler directly. No events are processed in between, so
    // the real timer cannot add one: the count goes from 2 to 1 with the notice still up, then to
    // 0, which hides it and stops the timer.
    form->TimermsgTimer();
    EXPECT_TRUE(form->mypan->isVisible());
    form->TimermsgTimer();
    EXPECT_FALSE(form->mypan->isVisible());
    EXPECT_FALSE(form->Timermsg->isActive());

    // A notice longer than the window stays inside it, wrapped; one too long even for that
    // ends its last line in an ellipsis.
    form->laymsg(QString(200, QChar(u'长')), 3);
    EXPECT_TRUE(form->rect().contains(form->mypan->geometry()));
    // With the line breaks taken out all 200 characters are still there, so wrapping drops
    // nothing.
    EXPECT_EQ(form->mypan->text().remove(u'\n'), QString(200, QChar(u'长')));
    form->laymsg(QString(5000, QChar(u'长')), 3);
    EXPECT_TRUE(form->rect().contains(form->mypan->geometry()));
    EXPECT_TRUE(form->mypan->text().endsWith(QChar(0x2026)));

    form->StaticText1Click();
    EXPECT_TRUE(downloaderStarted());
}

// Compares pixels of a picture of the whole window, since the colours of the rows exist nowhere in
// the model.
TEST_F(UpdaterWindowTest, RowsAreDrawnByTheWindow)
{
    // The version given for signing is the one the list entry carries.
    service.setSignedFile("/static/vidharbor.exe", std::string(5347737, 'v'), key, "vidharbor.exe",
                          "1.0.0.1");
    service.setSignedFile("/static/plugins/codec.dll", std::string(1536, 'c'), key,
                          "plugins\\codec.dll");
    // The address and the local name differ on purpose; the signature is made for the local name,
    // x.dll, which is the entry's second field.
    service.setSignedFile("/static/a-very-long-file-name-of-a-library.dll", std::string(2560, 'l'),
                          key, "x.dll");
    open(testsupport::UpdateListAnswer({
        {"vidharbor.exe", "vidharbor.exe", "1.0.0.1", 0, 0, "5347737", "2026-12-18 09:30"},
        {"plugins/codec.dll", "plugins\\codec.dll", "", 0, 0, "1536", "2026-12-17 21:05"},
        {"a-very-long-file-name-of-a-library.dll", "x.dll", "", 0, 0, "2560", "2026-12-16"},
    }));
    form->CnButton1Click();
    EXPECT_EQ(form->mypan->text(), QStringLiteral("软件升级成功,正在打开主程序"));
    EXPECT_EQ(form->overallPercentText(), QStringLiteral("100.00%"));
    // Makes the second row current, so that a plain row and a highlighted one can be compared in
    // one picture.
    form->ListView1->setCurrentIndex(form->ListView1->model()->index(1, 0));
    QApplication::processEvents();
    const QImage shot = form->grab().toImage();
    const fs::path saved = fs::path(VH_BINARY_DIR) / "updater_window.png";
    shot.save(QString::fromStdString(saved.string()));

    const QRect row0 = form->ListView1->visualRect(form->ListView1->model()->index(0, 1));
    const QRect row1 = form->ListView1->visualRect(form->ListView1->model()->index(1, 1));
    EXPECT_EQ(row0.height(), 24);
    // visualRect() is in viewport coordinates while the picture is of the form, so each rectangle
    // has to be shifted by the viewport's position in the window.
    const QPoint origin = form->ListView1->viewport()->mapTo(form.get(), QPoint(0, 0));
    // Measures from the top right corner of a cell, where a short file name does not reach.
    const auto pixel = [&](const QRect& r, int dx, int dy) {
        return shot.pixelColor(origin + QPoint(r.right() - dx, r.top() + dy));
    };
    EXPECT_EQ(pixel(row0, 2, 3), QColor(Qt::white));
    EXPECT_EQ(pixel(row1, 2, 3), QColor(255, 241, 197));
    // The last pixel line of a row is the grey rule that separates it from the next.
    EXPECT_EQ(shot.pixelColor(origin + QPoint(row0.right() - 2, row0.bottom())),
              QColor(242, 242, 242));

    // The progress handlers of a file with a length.
    form->idhttp_beginwork(1000);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    form->idhttp_onwork(375);
    EXPECT_EQ(form->filePercentText(), QStringLiteral("37.50%"));
    // The expected value is worked out from the bar's own maximum, so the check holds for whatever
    // scale the bar uses.
    EXPECT_EQ(form->ProgressBar1->value(), form->ProgressBar1->maximum() * 375 / 1000);
}

} // namespace
