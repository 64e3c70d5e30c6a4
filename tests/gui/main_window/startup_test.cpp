// Start-up of the main window in a temporary installation: the write probe, relocation,
// the saved settings and the restored link box.

#include "gui/main_window/Unit_main.h"

#include "base/startup.h"
#include "settings/app_globals.h"
#include "support/installation.h"
#include "support/modal_answer_gui.h"
#include "support/offline_appdir.h"
#include "support/service_fixture.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Points the relocation candidate (XDG_DATA_HOME/vidharbor/) at a folder of the test.
class DataHome
{
public:
    explicit DataHome(const std::string& value)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        setenv("XDG_DATA_HOME", value.c_str(), 1);
    }
    ~DataHome()
    {
        if (m_old.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

// The window after its start, the start-up check against the service included.
std::unique_ptr<TForm_main> startIn(const testsupport::TempDir& dir)
{
    testsupport::writeOfflineServiceIni(dir.dir());
    auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
    testsupport::waitProcessingEvents([&] { return !form->startupCheckPending(); },
                                      std::chrono::seconds(15));
    return form;
}

TEST(Startup, FixesTheProcessPathsAndFolders)
{
    testsupport::TempDir dir;
    auto form = startIn(dir);
    EXPECT_EQ(AppDir, dir.dir());
    EXPECT_EQ(LogDir, dir.dir() + "log/");
    EXPECT_EQ(ConfigDir, dir.dir() + "config/");
    EXPECT_EQ(ConfigFile, dir.dir() + "config/config.ini");
    EXPECT_EQ(HistoryDbFile, dir.dir() + "history.db");
    EXPECT_TRUE(fs::is_directory(dir.path() / "log"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "config"));
    EXPECT_EQ(LocalMainVersion, "261007");
    EXPECT_EQ(LocalSubVersion, "01");
    EXPECT_EQ(MachineId.size(), 32u);
    EXPECT_FALSE(form->applicationTerminating());
}

TEST(Startup, ProbeFileIsRemovedAlsoWhenStale)
{
    testsupport::TempDir dir;
    dir.write(base::ProbeFileName, "left over from a crash");
    dir.write("config/isfirst.txt", "1");
    dir.write("config/config.ini", "[Conf]\r\ncjtime=7\r\n");
    auto form = startIn(dir);
    EXPECT_FALSE(fs::exists(dir.file(base::ProbeFileName)));
    // The normal start ran: the settings were read.
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("7"));
}

TEST(Startup, MissingConfSectionGivesTheDefaults)
{
    testsupport::TempDir dir;
    dir.write("config/isfirst.txt", "1");
    dir.write("config/config.ini", "[Other]\r\ncjtime=9\r\nisaudio=0\r\n");
    auto form = startIn(dir);
    EXPECT_TRUE(form->Check_isaudio->isChecked());
    EXPECT_TRUE(form->check_iscover->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("0"));
    EXPECT_EQ(form->LabeledEdit1->text(), QString());
}

TEST(Startup, StoredSettingsReachTheControls)
{
    testsupport::TempDir dir;
    dir.write("config/isfirst.txt", "1");
    dir.write("config/config.ini", "[Conf]\r\nsaveroompath=/data/videos/\r\ncjtime=$10\r\n"
                                   "iscover=0\r\nisaudio=0\r\nisfailert=0\r\n");
    auto form = startIn(dir);
    EXPECT_FALSE(form->Check_isaudio->isChecked());
    EXPECT_FALSE(form->check_iscover->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("16"));
    EXPECT_EQ(form->LabeledEdit1->text(), QStringLiteral("/data/videos/"));
    // Setting the boxes at start-up is no user's click: nothing was written back.
    EXPECT_EQ(testsupport::readFile(dir.file("config/config.ini")),
              "[Conf]\r\nsaveroompath=/data/videos/\r\ncjtime=$10\r\niscover=0\r\nisaudio=0\r\n"
              "isfailert=0\r\n");
}

TEST(Startup, SavedLinkListNeedsMoreThanTenCharacters)
{
    struct Case
    {
        std::string file;
        std::string box;
    };
    const Case cases[] = {
        {"https\r\n://ab\r\n", ""},
        {"https\r\n://abc\r\n\r\n", "https\r\n://abc\r\n"},
        {"  https://a.example/1\r\nhttps://b.example/2\r\n\r\n",
         "https://a.example/1\r\nhttps://b.example/2\r\n"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        dir.write("config/isfirst.txt", "1");
        dir.write("config/url.txt", c.file);
        auto form = startIn(dir);
        EXPECT_EQ(form->Memo1Text(), c.box) << c.file;
    }
}

// Until the first batch runs every start is a first use: links the user put into the box
// come back all the same, and what the program put there is never saved over them.
TEST(Startup, PastedLinksOutliveFirstUseStarts)
{
    testsupport::TempDir dir;
    auto form = startIn(dir);
    EXPECT_TRUE(FirstUse);
    // No sample text from the service: one empty line, which is not saved.
    EXPECT_EQ(form->Memo1Text(), "\r\n");
    EXPECT_EQ(form->Static_shengyu->text(), QStringLiteral("当前共：0个链接"));
    QThread::msleep(1100);
    QApplication::processEvents();
    EXPECT_FALSE(fs::exists(dir.file("config/url.txt")));

    const std::string links = "https://v.douyin.com/a1/\r\nhttps://v.kuaishou.com/b2\r\n";
    QGuiApplication::clipboard()->setText(QString::fromStdString(links));
    form->cn_preClick();
    ASSERT_TRUE(form->close()); // at once: the edit has not rested its second yet
    form.reset();
    EXPECT_EQ(testsupport::readFile(dir.file("config/url.txt")), links + "\r\n");

    for (int start = 0; start < 2; ++start) {
        form = startIn(dir);
        EXPECT_TRUE(FirstUse);
        EXPECT_EQ(form->Memo1Text(), links) << start;
        EXPECT_EQ(form->getpronums(), 2);
        QThread::msleep(1100);
        QApplication::processEvents();
        ASSERT_TRUE(form->close());
        form.reset();
        EXPECT_EQ(testsupport::readFile(dir.file("config/url.txt")), links + "\r\n") << start;
    }

    // The first batch marks the first use as over; the list comes back as before.
    form = startIn(dir);
    form->set_used();
    EXPECT_EQ(testsupport::readFile(dir.file("config/isfirst.txt")).substr(0, 1), "1");
    form.reset();
    form = startIn(dir);
    EXPECT_FALSE(FirstUse);
    EXPECT_EQ(form->Memo1Text(), links);
}

TEST(Startup, FirstUseTakesTheServicesSampleTextUnlessTheSavedListHoldsLinks)
{
    testsupport::ServiceFixture service;
    service.setIndexJson(
        R"({"status":1,"isupdate":0,"version":"261007","firsturl":"https://v.douyin.com/sample/ 示例"})");
    struct Case
    {
        std::string saved; // url.txt
        std::string box;
    };
    const Case cases[] = {
        {"", "https://v.douyin.com/sample/ 示例\r\n"},
        {"\r\n\r\n", "https://v.douyin.com/sample/ 示例\r\n"},
        {"只是一些文字，没有任何网址在里面\r\n", "https://v.douyin.com/sample/ 示例\r\n"},
        {"看看 https://a.example/saved 吧\r\n\r\n", "看看 https://a.example/saved 吧\r\n"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        if (!c.saved.empty())
            dir.write("config/url.txt", c.saved);
        dir.write("service.ini", "[Service]\nServiceBaseUrl=" + service.baseUrl() + "\n");
        auto form = std::make_unique<TForm_main>(nullptr, dir.dir());
        EXPECT_TRUE(testsupport::waitProcessingEvents([&] { return !form->startupCheckPending(); },
                                                      std::chrono::seconds(15)));
        EXPECT_EQ(form->Memo1Text(), c.box) << c.saved;
        EXPECT_FALSE(service.requestsTo("/api/index.php").empty());
        QThread::msleep(1100);
        QApplication::processEvents();
        ASSERT_TRUE(form->close());
        form.reset();
        // The sample text is not the user's: nothing of it is saved.
        if (c.saved.empty())
            EXPECT_FALSE(fs::exists(dir.file("config/url.txt")));
        else
            EXPECT_EQ(testsupport::readFile(dir.file("config/url.txt")), c.saved);
    }
}

// As root every folder is writable, so the probe is made to fail with a folder where the
// probe file would go.
TEST(Startup, UnwritableFolderMovesToTheFirstPreparedCandidate)
{
    testsupport::TempDir dir;
    testsupport::TempDir data;
    DataHome home(data.path().string());
    fs::create_directories(dir.file(base::ProbeFileName));
    dir.write("config/config.ini", "[Conf]\r\ncjtime=7\r\n");
    dir.write("config/url.txt", "https://a.example/saved\r\n");
    dir.write("config/isfirst.txt", "1");

    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    auto form = startIn(dir);
    const std::string target = data.dir() + "vidharbor/";
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.text,
              QStringLiteral("当前目录无写入权限，系统将移动到") + QString::fromStdString(target) +
                  QStringLiteral("下运行，您可以删除当前") + QString::fromStdString(dir.dir()) +
                  QStringLiteral("下的文件和桌面快捷方式，打开软件后在软件菜单中创建"
                                 "桌面快捷方式"));
    EXPECT_TRUE(fs::is_directory(target + "config"));
    // No program files to copy: the window opens unconfigured.
    EXPECT_FALSE(form->applicationTerminating());
    EXPECT_EQ(form->LabeledEdit2->text(), QStringLiteral("0"));
    EXPECT_EQ(form->Memo1Text(), "");
}

TEST(Startup, RelocationStartsTheCopyAndNeverOverwrites)
{
    testsupport::TempDir dir;
    testsupport::TempDir data;
    DataHome home(data.path().string());
    fs::create_directories(dir.file(base::ProbeFileName));
    const std::string target = data.dir() + "vidharbor/";
    // The target already holds a program: it is kept and started.
    const std::string marker = data.dir() + "started.txt";
    const fs::path existing =
        data.write("vidharbor/vidharbor", "#!/bin/sh\necho started > '" + marker + "'\n");
    fs::permissions(existing, fs::perms::owner_all);
    dir.write("vidharbor", "#!/bin/sh\necho wrong copy\n");
    dir.write("update", "updater bytes");

    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    auto form = startIn(dir);
    EXPECT_TRUE(form->applicationTerminating());
    EXPECT_EQ(form->startupExitCode(), 0);
    EXPECT_EQ(testsupport::readFile(target + "update"), "updater bytes");
    // The copy reaches the same service with the same publisher key.
    EXPECT_EQ(testsupport::readFile(target + "service.ini"),
              testsupport::readFile(dir.file("service.ini")));
    EXPECT_NE(testsupport::readFile(target + "vidharbor").find("started.txt"), std::string::npos);
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker));
}

TEST(Startup, NoCandidateEndsTheProgramWithAMessage)
{
    testsupport::TempDir dir;
    testsupport::TempDir data;
    // A file where the data folder should be: no candidate can be prepared.
    const fs::path blocker = data.write("blocker", "x");
    DataHome home(blocker.string());
    fs::create_directories(dir.file(base::ProbeFileName));

    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    auto form = startIn(dir);
    EXPECT_EQ(seen.text, QStringLiteral("所有目录都无写入权限，请手动复制软件并设置访问权限"));
    EXPECT_TRUE(form->applicationTerminating());
    EXPECT_EQ(form->startupExitCode(), 1);
}

// A read-only program folder: the move notice is the first thing the user sees (no database
// error before it), and no history is made where nothing may be written.
TEST(Startup, ReadOnlyFolderShowsOnlyTheMoveNotice)
{
    testsupport::TempDir outer;
    testsupport::TempDir data;
    DataHome home(data.path().string());
    const fs::path app = outer.path() / "app";
    testsupport::SmallDisk disk(app, "1m");
    if (!disk.error().empty())
        GTEST_SKIP() << "no read-only folder can be mounted: " << disk.error();
    testsupport::writeOfflineServiceIni(app.string() + "/");
    fs::create_directories(app / "config");
    fs::create_directories(app / "log");
    ASSERT_TRUE(disk.makeReadOnly());

    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    TForm_main form(nullptr, app.string() + "/");
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("当前目录无写入权限，系统将移动到")))
        << seen.text.toStdString();
    EXPECT_FALSE(fs::exists(app / "history.db"));
}

// A full disk under the program folder counts as unwritable, and says why.
TEST(Startup, FullDiskMovesWithItsOwnReasonOrEnds)
{
    testsupport::TempDir outer;
    const fs::path app = outer.path() / "app";
    testsupport::SmallDisk disk(app, "64k");
    if (!disk.error().empty())
        GTEST_SKIP() << "no small disk for the program folder: " << disk.error();
    testsupport::writeOfflineServiceIni(app.string() + "/");
    fs::create_directories(app / "config");
    fs::create_directories(app / "log");
    disk.fill();
    {
        testsupport::TempDir data;
        DataHome home(data.path().string());
        testsupport::SeenMessageBox seen;
        testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
        TForm_main form(nullptr, app.string() + "/");
        EXPECT_TRUE(
            seen.text.startsWith(QStringLiteral("当前目录所在的磁盘空间已满，系统将移动到")))
            << seen.text.toStdString();
        EXPECT_FALSE(fs::exists(app / base::ProbeFileName));
    }
    testsupport::TempDir data;
    DataHome home(data.write("blocker", "x").string());
    testsupport::SeenMessageBox seen;
    testsupport::answerNextMessageBox(QMessageBox::Ok, &seen);
    TForm_main form(nullptr, app.string() + "/");
    EXPECT_EQ(seen.text, QStringLiteral("软件所在的磁盘空间已满，请清理磁盘空间后重新打开软件"));
    EXPECT_TRUE(form.applicationTerminating());
    EXPECT_EQ(form.startupExitCode(), 1);
}

// What a killed process left in the save folders goes at the next start; the rest stays.
TEST(Startup, StaleTemporaryFilesOfTheSaveFoldersAreRemoved)
{
    testsupport::TempDir dir;
    testsupport::TempDir saves;
    dir.write("config/isfirst.txt", "1");
    dir.write("config/config.ini", "[Conf]\r\nsaveroompath=" + saves.dir() + "\r\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path part = saves.write("抖音/2024-05-01/标题/.vh-0123456789abcdef.part", "half");
    const fs::path own = dir.write("下载/.vh-00000000000000ff.part", "half");
    const fs::path config = dir.write("config/.vh-00000000000000ee.part", "half");
    const fs::path video = saves.write("抖音/2024-05-01/标题/标题.mp4", "video");
    for (const fs::path& p : {part, own, config, video})
        fs::last_write_time(p, old);
    auto form = startIn(dir);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(config));
    EXPECT_TRUE(fs::exists(own)); // the default folder is not the one in use
    EXPECT_TRUE(fs::exists(video));
}

TEST(Startup, EndProcessEndsOnlyTheInstallationsOwnProgram)
{
    testsupport::TempDir dir;
    testsupport::TempDir elsewhere;
    dir.write("config/isfirst.txt", "1");
    auto form = startIn(dir);
    const testsupport::InstallOptions sleeper{.standIns = {"update"}, .serviceIni = std::nullopt};
    testsupport::makeInstallation(dir.path(), {}, sleeper);
    testsupport::makeInstallation(elsewhere.path(), {}, sleeper);
    QProcess ours;
    QProcess other;
    ours.start(QString::fromStdString(dir.file("update").string()), {QStringLiteral("30")});
    other.start(QString::fromStdString(elsewhere.file("update").string()), {QStringLiteral("30")});
    ASSERT_TRUE(ours.waitForStarted());
    ASSERT_TRUE(other.waitForStarted());
    QThread::msleep(100);

    form->EndProcess("update");
    EXPECT_TRUE(ours.waitForFinished(5000));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

} // namespace
