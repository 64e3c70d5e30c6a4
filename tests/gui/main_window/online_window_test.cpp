// The main window's online services against the loopback service: the start-up check, the
// advertising entry, the update offer, the updater refresh, version comparison, remote
// assistance with its download window, and the runtime provisioning.

#include "gui/Unit_about.h"
#include "gui/Unit_down.h"
#include "gui/main_window/Unit_main_online.h"
#include "online/remote_tool.h"

#include "browser/browser_launch.h"
#include "crypto/digest.h"
#include "gui/main_window/Unit_main.h"
#include "gui/toast_ui.h"
#include "platform/shell.h"
#include "settings/app_globals.h"
#include "support/modal_answer_gui.h"
#include "support/service_fixture.h"
#include "support/seven_zip_writer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using testsupport::SeenMessageBox;

namespace {

// A program that records its arguments in `marker` when it is started.
void writeRecorder(const fs::path& program, const fs::path& marker)
{
    // The marker path ends up inside single quotes in the script, so it must not contain a quote
    // itself. The arguments are written as one line after "started", which lets a test compare
    // them exactly.
    std::FILE* f = std::fopen(program.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\necho \"started $*\" > '%s'\n", marker.c_str());
    std::fclose(f);
    // The file needs its execute bit, since the code under test starts it as a program.
    fs::permissions(program, fs::perms::owner_all);
}

// Waits up to five seconds while events keep being processed, so work the window has posted can
// still run. The result is taken from the file system at the end, so a timeout simply comes back
// as false.
bool waitForFile(const fs::path& file)
{
    testsupport::waitProcessingEvents([&] { return fs::exists(file); },
                                      std::chrono::milliseconds(5000));
    // The recorder may still be writing its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(file);
}

// Gives an empty string while no strip exists, so a comparison with an expected message fails
// normally instead of dereferencing null.
QString toastText()
{
    ToastPanel* strip = ToastPanel::instance();
    return strip ? strip->text() : QString();
}

// Answers the next `count` message boxes in turn with `button`.
void answerBoxes(std::vector<SeenMessageBox>* seen, size_t count,
                 QMessageBox::StandardButton button)
{
    // One slot per expected box is made up front, so a test may read seen[1] even if the second
    // box did not open. The vector is held by raw pointer and must outlive the last answer.
    seen->resize(count);
    auto next = std::make_shared<std::function<void(size_t)>>();
    // The waiting answer holds the chain; the chain holds itself only weakly (no cycle).
    *next = [seen, count, button, weak = std::weak_ptr(next)](size_t i) {
        // weak.lock() succeeds because the caller still owns the function: the local `next` does
        // for the first box, the running handler's own copy for the later ones.
        testsupport::whenModalOpens([seen, count, button, next = weak.lock(), i](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) {
                // Another kind of modal window is closed and ends the chain: no further answer is
                // armed, and the remaining slots stay as resize left them.
                modal->close();
                return;
            }
            (*seen)[i] = {true, box->windowTitle(), box->text(), box->icon(),
                          box->standardButtons()};
            // The following answer is armed before this box is clicked away, so it is already
            // waiting when the code under test goes on to its next box. With count 2, box 0 arms
            // box 1 and box 1 arms nothing.
            if (i + 1 < count)
                (*next)(i + 1);
            // A box that lacks the wanted button is rejected, so that it does not stay open and
            // block the test.
            box->button(button) ? box->button(button)->click() : box->reject();
        });
    };
    (*next)(0);
}

// Runs the main window against a loopback service of its own, with a temporary directory as the
// program directory. A test sets publisherKey, runtimeDigest, the files and the expected box
// answers first and calls start() afterwards, because start() writes the settings and runs the
// whole start-up check.
class OnlineWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The strip is reached through a static instance and may still carry the text of an
        // earlier test, which could satisfy a toast check here by accident.
        ToastPanel* strip = ToastPanel::instance();
        if (strip)
            strip->setText(QString());
        // Ending and restarting are only counted, so the test process itself keeps running.
        main_window::setInstanceEndHook([this] { ++ended; });
        main_window::setRestartHook([this] { ++restarted; });
        // An empty list means that no tool is installed, whatever the machine running the tests
        // has. TearDown passes nullopt instead, which withdraws the list altogether.
        online::setInstalledRemoteToolPaths(std::vector<std::string>{});
    }
    void TearDown() override
    {
        // The windows go before the hooks, so anything they do while being destroyed still meets
        // the counters of this fixture.
        down.reset();
        form.reset();
        main_window::setInstanceEndHook({});
        main_window::setRestartHook({});
        online::setInstalledRemoteToolPaths(std::nullopt);
        // The launchers set by the tests capture local variables of the test body by reference.
        // Those are gone by now, so the launcher must not stay installed.
        platform::setShellLauncher({});
    }

    void writeServiceIni(const std::string& digest = "")
    {
        appDir.write("service.ini", service.serviceIni(publisherKey, digest));
    }
    // The index and the settings have to be in place before the window is built. Message boxes
    // raised by the start-up check open inside the wait below, so their answers must be queued
    // before this is called.
    void start(const std::string& index)
    {
        service.setIndexJson(index);
        writeServiceIni(runtimeDigest);
        form = std::make_unique<TForm_main>(nullptr, appDir.dir());
        // The download window is not handed to the form, yet form->N10Click() shows it, so it has
        // to exist before that command is used.
        down = std::make_unique<TForm_down>();
        // The service is asked once the event loop runs.
        EXPECT_TRUE(form->startupCheckPending());
        EXPECT_TRUE(testsupport::waitProcessingEvents(
            [this] { return !form->startupCheckPending(); }, std::chrono::seconds(15)));
    }

    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    testsupport::TempDir appDir{"vh-online"};
    // Initialised from `key`, which therefore has to be declared earlier. A test may clear it
    // before start() to get a build without a publisher key.
    std::string publisherKey = key.publicKeyBase64();
    // Empty unless a test sets it before start(), which copies it into service.ini.
    std::string runtimeDigest;
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<TForm_down> down;
    int ended = 0;
    int restarted = 0;
};

TEST_F(OnlineWindow, AnnouncementAdvertisingEntryFirstLinkAndAboutText)
{
    // 261007 is also the version the program reports for itself, so no offer appears despite
    // isupdate being 1, and no box answer is queued.
    start(R"({"status":1,"version":"261007","isupdate":1,"gonggao":"新版本已发布","isads":1,)"
          R"("adsstr":"推荐","adsurl":"https://ads.example/p","adscolor":"#FF0000","adssize":12,)"
          R"("firsturl":"https://v.douyin.com/abc/","copyright":"版权所有 示例"})");
    EXPECT_EQ(form->static_gonggao->text(), QStringLiteral("新版本已发布"));
    ASSERT_NE(form->AdsMenuItem, nullptr);
    EXPECT_EQ(form->MainMenu1->actions().back(), form->AdsMenuItem);
    EXPECT_EQ(form->AdsMenuItem->text(), QStringLiteral("推荐"));
    EXPECT_EQ(form->AdsMenuItem->property("vhColor").value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(form->AdsMenuItem->property("vhPointSize").toInt(), 12);
    EXPECT_TRUE(form->Memo1->toPlainText().contains(QStringLiteral("https://v.douyin.com/abc/")));
    EXPECT_EQ(form->developerText(), "版权所有 示例");
    // The start-up check asks the service exactly once.
    EXPECT_EQ(service.requestsTo("/api/index.php").size(), 1u);

    std::vector<std::string> opened;
    // The replaced launcher records the address, so that no real browser opens.
    platform::setShellLauncher([&](const std::string& t) {
        opened.push_back(t);
        return true;
    });
    form->AdsMenuItem->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{"https://ads.example/p"});
}

// How far to the right a label's text is drawn: markup drawn as markup ends much sooner.
int inkRight(QLabel* label)
{
    const QImage shot = label->grab().toImage();
    // The bottom right pixel serves as the background colour, which assumes that the text does not
    // reach that corner. A label without any ink gives -1.
    const QColor background = shot.pixelColor(shot.width() - 1, shot.height() - 1);
    int right = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y) != background)
                right = std::max(right, x);
    return right;
}

TEST_F(OnlineWindow, ServiceTextsAreShownAsPlainTextAndTheAdvertisingEntryKeepsTheLayout)
{
    start(
        R"({"status":1,"version":"261007","isupdate":1,"gonggao":"<b>粗体</b><img src=\"/etc/passwd\">",)"
        R"("isads":1,"adsstr":"A&B 优惠","adscolor":"#FF0000","adssize":30,)"
        R"("copyright":"<b>开发者</b>"})");
    // Shown and given a round of events first, so that the layout is settled before pixels and
    // geometry are measured.
    form->show();
    QApplication::processEvents();
    const QString markup = QStringLiteral("<b>粗体</b><img src=\"/etc/passwd\">");
    EXPECT_EQ(form->static_gonggao->text(), markup);
    const QFontMetrics gonggao(form->static_gonggao->font());
    // The advance width covers the whole string with its tags. The 4 pixels are slack, because an
    // advance can include blank space after the last glyph.
    EXPECT_GE(inkRight(form->static_gonggao), gonggao.horizontalAdvance(markup) - 4);

    TForm_about about;
    about.DeveloperText = form->developerText();
    about.show();
    const QFontMetrics developer(about.Label2->font());
    EXPECT_GE(inkRight(about.Label2),
              developer.horizontalAdvance(QStringLiteral("<b>开发者</b>")) - 4);

    // A 30-point entry: the menu bar keeps its height, the client area its place and size.
    ASSERT_NE(form->AdsMenuItem, nullptr);
    // N16 is an ordinary entry of the same bar and serves as the measure for the normal height.
    EXPECT_EQ(form->MainMenu1->actionGeometry(form->AdsMenuItem).height(),
              form->MainMenu1->actionGeometry(form->N16).height());
    EXPECT_EQ(form->centralWidget()->geometry(), QRect(0, form->menuBar()->height(), 1190, 633));
    EXPECT_EQ(form->height(), form->menuBar()->height() + 633);
    // "&" is part of the caption, not a keyboard shortcut.
    EXPECT_TRUE(QKeySequence::mnemonic(form->AdsMenuItem->text()).isEmpty());
    // A bare "A&B" would give the shortcut Alt+B, so the action's text has to differ from what the
    // service sent. The unchanged wording is kept in this property.
    EXPECT_EQ(form->AdsMenuItem->property("vhCaption").toString(), QStringLiteral("A&B 优惠"));
}

TEST_F(OnlineWindow, AdvertisingColourWithoutHashAndInvalidColour)
{
    // Six hex digits count as a colour even without the leading "#": 00FF00 becomes (0, 255, 0).
    start(
        R"({"status":1,"isads":1,"adsstr":"A","adsurl":"file:///etc/passwd","adscolor":"00FF00"})");
    ASSERT_NE(form->AdsMenuItem, nullptr);
    EXPECT_EQ(form->AdsMenuItem->property("vhColor").value<QColor>(), QColor(0, 255, 0));
    std::vector<std::string> opened;
    platform::setShellLauncher([&](const std::string& t) {
        opened.push_back(t);
        return true;
    });
    form->AdsMenuItem->trigger();
    // A file: address must not reach the shell, although the entry itself is shown.
    EXPECT_TRUE(opened.empty());

    // start() builds the new window before the assignment drops the old one, so without this reset
    // two main windows would exist for a moment.
    form.reset();
    start(R"({"status":1,"isads":1,"adsstr":"B","adscolor":"blue"})");
    ASSERT_NE(form->AdsMenuItem, nullptr);
    // QColor itself knows the name "blue", but the entry falls back to the menu bar's normal text
    // colour, so a colour name is not accepted from the service.
    EXPECT_EQ(form->AdsMenuItem->property("vhColor").value<QColor>(),
              form->MainMenu1->palette().color(QPalette::ButtonText));
}

TEST_F(OnlineWindow, IgnoredAnswersLeaveEverythingEmpty)
{
    // Three kinds of answer that must have no effect: a status of 0 with otherwise usable fields,
    // an HTML error page, and JSON that breaks off.
    for (const char* body : {R"({"status":0,"gonggao":"不应显示","isads":1,"adsstr":"X"})",
                             "<html><body>502 Bad Gateway</body></html>", "{\"status\":1,"}) {
        SCOPED_TRACE(body);
        form.reset();
        start(body);
        EXPECT_EQ(form->static_gonggao->text(), QString());
        EXPECT_EQ(form->AdsMenuItem, nullptr);
        EXPECT_FALSE(form->applicationTerminating());
    }
}

TEST_F(OnlineWindow, OfferStartsTheUpdaterAndEnds)
{
    // The updater has to exist before start(), because the offer is answered and acted upon during
    // the start-up check.
    writeRecorder(appDir.file("update"), appDir.file("updater-started"));
    std::vector<SeenMessageBox> seen;
    answerBoxes(&seen, 1, QMessageBox::Ok);
    // 261008 differs from the program's own 261007, so the offer opens. The text from upstr
    // follows the fixed first line after a line break.
    start(R"({"status":1,"version":"261008","isupdate":1,"upstr":"修复下载问题","gonggao":"G"})");
    EXPECT_EQ(seen[0].title, QStringLiteral("在线升级提示"));
    EXPECT_EQ(seen[0].text, QStringLiteral("检测到软件有新的更新\r\n修复下载问题"));
    EXPECT_EQ(seen[0].icon, QMessageBox::Information);
    EXPECT_TRUE(form->applicationTerminating());
    EXPECT_TRUE(waitForFile(appDir.file("updater-started")));
}

TEST_F(OnlineWindow, OfferWithoutUpdaterSaysSoAndKeepsRunning)
{
    // No updater is written here. The first box is the offer, and accepting it leads to a second
    // one about the missing program.
    std::vector<SeenMessageBox> seen;
    answerBoxes(&seen, 2, QMessageBox::Ok);
    // 100000 is lower than the program's own version and is offered all the same, so the offer
    // does not depend on the service's number being higher.
    start(R"({"status":1,"version":"100000","isupdate":1,"upstr":"x","gonggao":"G"})");
    EXPECT_EQ(seen[1].text, QStringLiteral("升级程序不存在，请先下载升级程序"));
    EXPECT_FALSE(form->applicationTerminating());
    // The announcement "G" is not shown when the check has gone down the offer path.
    EXPECT_EQ(form->static_gonggao->text(), QString());
}

TEST_F(OnlineWindow, StaleUpdaterIsReplacedOnlyWhenSigned)
{
    const std::string url = service.baseUrl() + "/static/update";
    const std::string index =
        R"({"status":1,"isupupdate":1,"updateversion":"1.0.0.3","downupdateurl":")" + url + "\"}";
    start(index);
    // There is no updater in the program directory yet, and this alone is enough to arm the timer.
    // The test then calls the timer's handler directly instead of waiting five seconds.
    form->updaterRefreshCheck();
    EXPECT_TRUE(form->Timer_update->isActive());
    EXPECT_EQ(form->Timer_update->interval(), 5000);

    const std::string updater = "#!/bin/sh\necho new updater\n";
    testsupport::SigningKey stranger;
    struct Case
    {
        const char* what;
        std::string signature; // empty: none published
    };
    // A signature covers the program name, the version and the content, and must come from the
    // configured key. Each case gets exactly one of these conditions wrong or has no signature at
    // all.
    const Case refused[] = {
        {"unsigned", ""},
        {"signed for another name", key.signRelease("vidharbor", "1.0.0.3", updater)},
        {"signed for another version", key.signRelease("update", "1.0.0.2", updater)},
        {"foreign key", stranger.signRelease("update", "1.0.0.3", updater)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        service.setFile("/static/update", updater);
        // The signature of an earlier case would still be served, so the unsigned case has to
        // remove it explicitly.
        if (c.signature.empty())
            service.removeFile("/static/update.sig");
        else
            service.setFile("/static/update.sig", c.signature);
        form->Timer_updateTimer();
        EXPECT_FALSE(form->Timer_update->isActive());
        EXPECT_FALSE(fs::exists(appDir.file("update")));
        // The download is kept under this name until it has been checked, and a refusal must
        // delete it as well.
        EXPECT_FALSE(fs::exists(appDir.file("update.download")));
        EXPECT_EQ(toastText(), QStringLiteral("升级程序校验失败，已丢弃下载的文件"));
    }

    // A good signature, but the file cannot take the updater's place.
    service.setSignedFile("/static/update", updater, key, "update", "1.0.0.3");
    // A non-empty directory called "update" cannot be replaced by a file, so the signature check
    // passes and only the last step fails.
    fs::create_directories(appDir.file("update/in-use"));
    form->Timer_updateTimer();
    EXPECT_EQ(toastText(), QStringLiteral("升级程序安装失败，无法替换原有的升级程序"));
    fs::remove_all(appDir.file("update"));

    // The served file and signature are unchanged since the failed attempt. Only the obstacle is
    // gone, so this run must install the file.
    form->Timer_updateTimer();
    EXPECT_EQ(testsupport::readFile(appDir.file("update")), updater);
    EXPECT_EQ(toastText(), QStringLiteral("组件加载完成(100.00%)"));
}

TEST_F(OnlineWindow, AnOlderUpdaterNeverReplacesANewerOne)
{
    // Installed: an updater at 1.2.3.4; offered, correctly signed: the built one at 1.0.0.0.
    const std::string newer =
        testsupport::readFile(fs::path(VH_SOURCE_DIR) / "tests/platform/data/version_1_2_3_4.exe");
    const std::string older = testsupport::readFile(fs::path(VH_BINARY_DIR) / "app/update");
    appDir.write("update", newer);
    start(R"({"status":1,"isupupdate":1,"updateversion":"1.0.0.0","downupdateurl":")" +
          service.baseUrl() + "/static/update\"}");
    // Name, version and key are all correct here, so only the comparison with the installed
    // version can cause the refusal.
    service.setSignedFile("/static/update", older, key, "update", "1.0.0.0");
    form->Timer_updateTimer();
    EXPECT_EQ(toastText(), QStringLiteral("升级程序版本低于已安装的版本，已丢弃下载的文件"));
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not the contents of
    // two binaries.
    EXPECT_TRUE(testsupport::readFile(appDir.file("update")) == newer)
        << "the newer updater was replaced";
    EXPECT_FALSE(fs::exists(appDir.file("update.download")));
}

TEST_F(OnlineWindow, WithoutAPublisherKeyTheUpdaterIsNotFetched)
{
    // Has to happen before start(), which writes the key into service.ini.
    publisherKey.clear();
    writeRecorder(appDir.file("update"), appDir.file("updater-started"));
    start(R"({"status":1,"isupupdate":1,"updateversion":"1.0.0.3","downupdateurl":")" +
          service.baseUrl() + "/static/update\"}");
    service.setSignedFile("/static/update", "new updater", key, "update", "1.0.0.3");
    form->updaterRefreshCheck();
    EXPECT_FALSE(form->Timer_update->isActive());
    EXPECT_EQ(toastText(), QStringLiteral("此版本未配置发布者公钥，无法在线更新"));
    // The handler is also called directly: it must refuse by itself and not rely on the timer
    // having been left unarmed.
    form->Timer_updateTimer();
    EXPECT_TRUE(service.requestsTo("/static/update").empty());
    EXPECT_NE(testsupport::readFile(appDir.file("update")), "new updater");

    // The remote tool is not fetched either.
    down->downurl = service.baseUrl() + "/mirror1/Public/remo.exe";
    down->downtofilename = appDir.dir() + "remo.exe";
    down->subtitle = "远程协助工具";
    EXPECT_FALSE(down->begindown());
    EXPECT_EQ(toastText(), QStringLiteral("此版本未配置发布者公钥，无法下载远程协助工具"));
    EXPECT_TRUE(service.requestsTo("/mirror1/Public/remo.exe").empty());
    EXPECT_FALSE(fs::exists(appDir.file("remo.exe")));
}

TEST_F(OnlineWindow, UpdaterLeftAloneWhenTheServiceDoesNotAsk)
{
    // The updater is missing here as well, which would arm the timer if isupupdate were 1. The
    // service's flag therefore decides first.
    start(R"({"status":1,"isupupdate":0,"updateversion":"1.0.0.3"})");
    form->updaterRefreshCheck();
    EXPECT_FALSE(form->Timer_update->isActive());
}

TEST_F(OnlineWindow, VersionComparisonAndOneClickUpgrade)
{
    start(R"({"status":1,"version":"261007","subversion":"01","isupdate":0})");
    SeenMessageBox seen;
    // The answer is queued before the command, because N14Click() does not return until its box
    // has been closed.
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    form->N14Click();
    EXPECT_EQ(
        seen.text,
        QStringLiteral("当前软件为最新版本无须升级\r\n\r\n线上主版本：261007\r\n当前主版本：261007"
                       "\r\n\r\n线上子版本：01\r\n当前子版本：01"));

    // The body is valid JSON, but the 503 status already counts as a failed connection, so the
    // body does not matter.
    service.setIndexJson("{\"status\":1}", 503);
    form->N14Click();
    EXPECT_EQ(toastText(), QStringLiteral("您还未连网,请检查您的网络连"));
    service.setIndexJson("<b>\"status\"</b>");
    form->N14Click();
    EXPECT_EQ(toastText(), QStringLiteral("JSON解析失败"));

    // No updater has been written so far, so the command only reports that and leaves the window
    // open.
    form->N12Click();
    EXPECT_EQ(toastText(), QStringLiteral("升级文件不存在,请确认"));

    // With the updater there, it starts and the window closes.
    writeRecorder(appDir.file("update"), appDir.file("updater-started"));
    bool closed = false;
    QObject::connect(form.get(), &TForm_main::closed, [&] { closed = true; });
    form->N12Click();
    EXPECT_TRUE(waitForFile(appDir.file("updater-started")));
    // The close request is posted: it is handled once the window processes its events.
    EXPECT_TRUE(
        testsupport::waitProcessingEvents([&] { return closed; }, std::chrono::milliseconds(2000)));
}

TEST_F(OnlineWindow, RemoteAssistancePrefersTheFirstInstalledTool)
{
    // An answer without any fields lets the start-up check finish with nothing to show.
    start("{}");
    writeRecorder(appDir.file("todesk-a"), appDir.file("a-started"));
    writeRecorder(appDir.file("todesk-b"), appDir.file("b-started"));
    online::setInstalledRemoteToolPaths(std::vector<std::string>{appDir.file("todesk-a").string(),
                                                                 appDir.file("todesk-b").string()});

    SeenMessageBox cancelled;
    testsupport::answerNextMessageBox(QMessageBox::Cancel, &cancelled);
    form->N10Click();
    EXPECT_EQ(cancelled.title, QStringLiteral("友情提示"));
    EXPECT_EQ(cancelled.text,
              QStringLiteral(
                  "即将打开远程协助工具吗，等待几秒，程序启动后，请将设备代码和临时密码发给我们"));
    // That nothing was started can only be seen after a wrongly started script has had time to
    // write its marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(appDir.file("a-started")));

    SeenMessageBox ok;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &ok);
    form->N10Click();
    EXPECT_TRUE(waitForFile(appDir.file("a-started")));
    EXPECT_FALSE(fs::exists(appDir.file("b-started")));
    EXPECT_FALSE(down->isVisible());
}

TEST_F(OnlineWindow, RemoteToolDownloadIsVerifiedBeforeItStarts)
{
    start("{}");
    SeenMessageBox declined;
    // SetUp() reported no installed tool and remo.exe is not in the program directory either, so
    // the command offers the download instead of a start.
    testsupport::answerNextMessageBox(QMessageBox::Cancel, &declined);
    form->N10Click();
    EXPECT_EQ(declined.text, QStringLiteral("您还未下载远程协助工具，系统将下载远程协助工具"));
    EXPECT_EQ(toastText(), QStringLiteral("您取消了操作"));
    EXPECT_FALSE(down->isVisible());

    SeenMessageBox accepted;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &accepted);
    form->N10Click();
    ASSERT_TRUE(down->isVisible());
    EXPECT_EQ(down->windowTitle(), QStringLiteral("远程协助工具下载(首次运行时会显示此下载窗口)"));
    EXPECT_EQ(down->size(), QSize(584, 262));
    EXPECT_EQ(down->subtitle, "远程协助工具");
    EXPECT_TRUE(down->isautoopen);
    EXPECT_EQ(down->downtofilename, appDir.dir() + "remo.exe");
    const std::string prefix = service.baseUrl() + "/mirror";
    // rfind with position 0 tests for a prefix. It is an ASSERT because the path cut out below
    // would be meaningless for another host.
    ASSERT_EQ(down->downurl.rfind(prefix, 0), 0u);
    const std::string path = down->downurl.substr(service.baseUrl().size());
    // The digit after "mirror" may vary, so only the length of the path is compared, with "0"
    // standing in for the digit.
    EXPECT_EQ(path.size(), std::string("/mirror0/Public/remo.exe").size());

    const std::string marker = appDir.file("remo-started").string();
    const std::string tool = "#!/bin/sh\necho \"started $*\" > '" + marker + "'\n";
    // Served under a name with an extra "x", so the address the window asks for does not exist and
    // the download itself fails.
    service.setFile(path + "x", tool);
    EXPECT_FALSE(down->begindown());
    EXPECT_EQ(toastText(), QStringLiteral("远程协助工具下载失败"));
    // The failure stays in the window once the strip has gone.
    EXPECT_TRUE(down->Memo1->toPlainText().endsWith(QStringLiteral("远程协助工具下载失败")));
    EXPECT_EQ(down->Static_status->text(), QStringLiteral("远程协助工具下载失败"));
    // Signed, but for another program: refused like an unsigned one.
    service.setSignedFile(path, tool, key, "vidharbor");
    EXPECT_FALSE(down->begindown());
    EXPECT_EQ(toastText(), QStringLiteral("远程协助工具校验失败，已丢弃下载的文件"));
    EXPECT_FALSE(fs::exists(appDir.file("remo.exe")));
    EXPECT_FALSE(fs::exists(marker));

    service.setSignedFile(path, tool, key, "remo.exe");
    EXPECT_TRUE(down->begindown());
    EXPECT_EQ(toastText(), QStringLiteral("远程协助工具下载完成"));
    EXPECT_EQ(testsupport::readFile(appDir.file("remo.exe")), tool);
    ASSERT_TRUE(waitForFile(marker));
    // begindown() has started the tool by itself, as isautoopen is set, and passed the program
    // directory as its argument.
    EXPECT_EQ(testsupport::readFile(marker), "started " + appDir.dir() + "\n");
    const QString log = down->Memo1->toPlainText();
    EXPECT_TRUE(
        log.startsWith(QStringLiteral("当前状态：准备下载\n远程协助工具开始下载\n开始下载")));
    EXPECT_EQ(down->ProgressBar1->value(), down->ProgressBar1->maximum());
    EXPECT_EQ(down->Label1->text(), QStringLiteral("100.00 %"));
    EXPECT_EQ(down->Label2->text(), down->Label1->text());
    // Both labels carry the same text, one of them a pixel up and to the left, so they must be
    // moved and updated together.
    EXPECT_EQ(down->Label2->geometry().topLeft(),
              down->Label1->geometry().topLeft() - QPoint(1, 1));

    // Afterwards the command finds the tool and only confirms.
    fs::remove(marker);
    SeenMessageBox again;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &again);
    form->N10Click();
    EXPECT_EQ(again.text,
              QStringLiteral(
                  "即将打开远程协助工具吗，等待几秒，程序启动后，请将设备代码和临时密码发给我们"));
    EXPECT_TRUE(waitForFile(marker));
}

TEST_F(OnlineWindow, MissingRuntimeIsProvisionedAndTheProgramRestarts)
{
    const fs::path archive = appDir.file("built.7z");
    testsupport::Write7z(archive.string(),
                         {{"chromium", "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n",
                           testsupport::ArchiveItem::File, 0755}});
    const std::string bytes = testsupport::readFile(archive);
    fs::remove(archive);
    service.setFile("/Public/cef109.7z", bytes, false);
    // The digest is taken from the very bytes being served and has to be set before start() writes
    // the settings.
    runtimeDigest = crypto::sha256Hex(bytes);
    start("{}");

    // With the runtime marked as present, downbrowser() returns true at once and sends no request.
    BrowserRuntimePresent = true;
    EXPECT_TRUE(form->downbrowser());
    EXPECT_TRUE(service.requestsTo("/Public/cef109.7z").empty());

    BrowserRuntimePresent = false;
    // False even though the provisioning succeeded: this process is about to be replaced, so the
    // caller must not carry on with its work. Restart and end are each requested once.
    EXPECT_FALSE(form->downbrowser());
    EXPECT_EQ(restarted, 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(toastText(), QStringLiteral("浏览器组件解压完成，5秒后重启软件，重启后请继续操作"));
    // The successor finds the unpacked runtime first.
    EXPECT_EQ(browser::findBrowser(appDir.dir(), nullptr), appDir.file("cef109/chromium").string());
}

TEST_F(OnlineWindow, TamperedRuntimeIsRefusedAndDeleted)
{
    // Has the length of a SHA-256 value in hex but does not match the served file, so the refusal
    // comes from comparing the content and not from a missing digest.
    runtimeDigest = std::string(64, 'a');
    service.setFile("/Public/cef109.7z", "not the published archive");
    start("{}");
    BrowserRuntimePresent = false;
    SeenMessageBox error;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &error);
    EXPECT_FALSE(form->downbrowser());
    EXPECT_TRUE(error.shown);
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    // Neither the archive nor an unpacked directory may remain, or a later start could pick up the
    // refused runtime.
    EXPECT_FALSE(fs::exists(appDir.file("cef109.7z")));
    EXPECT_FALSE(fs::exists(appDir.file("cef109")));
    EXPECT_EQ(restarted, 0);
    EXPECT_EQ(ended, 0);
}

TEST_F(OnlineWindow, WithoutARuntimeDigestNothingIsDownloaded)
{
    // runtimeDigest stays empty here, so there is nothing to check an archive against. The refusal
    // comes before any request, although the service does offer the file.
    service.setFile("/Public/cef109.7z", "an archive");
    start("{}");
    BrowserRuntimePresent = false;
    SeenMessageBox error;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &error);
    EXPECT_FALSE(form->downbrowser());
    EXPECT_EQ(error.text, QStringLiteral("此版本未配置浏览器组件校验值，无法下载浏览器组件"));
    EXPECT_TRUE(service.requestsTo("/Public/cef109.7z").empty());
    EXPECT_FALSE(fs::exists(appDir.file("cef109.7z")));
    EXPECT_EQ(restarted, 0);
}

} // namespace
