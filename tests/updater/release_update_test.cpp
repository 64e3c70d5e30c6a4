// A release build of the updater (its publisher key built in with VH_PUBLISHER_KEY, made by
// tools/sign) upgrades an installation end to end against the loopback service: service.ini
// names only the service's addresses, the files are signed with tools/sign, the user presses
// "一键升级", the signed file is installed, the one signed for another name is not, and the
// downloader is started again.

#include "platform/process.h"
#include "support/installation.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"
#include "support/wait.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

const fs::path kRelease = VH_RELEASE_DIR;

bool signWithTool(const fs::path& file, const std::string& name, const std::string& version)
{
    const std::string command = std::string(VH_SOURCE_DIR) + "/tools/sign sign '" +
                                (kRelease / "keys/publisher.key").string() + "' '" + file.string() +
                                "' '" + name + "' '" + version + "'";
    return std::system(command.c_str()) == 0;
}

// Presses the updater's "一键升级" (at its place in the window) as the user would.
bool pressUpgrade(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--sync"),
                  QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid),
                  QStringLiteral("--name"), QStringLiteral("在线升级程序")});
    if (!search.waitForFinished(20000)) {
        search.kill();
        search.waitForFinished();
        return false;
    }
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).split(u'\n').first();
    if (window.isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                              QStringLiteral("476"), QStringLiteral("307"), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}

TEST(ReleaseUpdater, BuiltInKeyInstallsWhatToolsSignSignedForThatNameOnly)
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        GTEST_SKIP() << "needs an X display (tools/test starts one)";
    ASSERT_TRUE(fs::is_regular_file(kRelease / "build/app/update"))
        << "no release build in " << kRelease;

    testsupport::ServiceFixture service;
    testsupport::TempDir work("vh-release-files");
    // Only the service's addresses: the key is the one the release carries.
    const testsupport::Installation app(
        "vh-release-app", {"update"},
        {.serviceIni = "[Service]\r\nServiceBaseUrl=" + service.baseUrl() +
                       "\r\nUpdateFilesBaseUrl=" + service.baseUrl() + "\r\n",
         .from = kRelease / "build/app"});
    testsupport::WriteStartRecorder(app.file("vidharbor"), app.file("started.txt"));
    app.write("notes.txt", "old notes");

    const std::string notes = "new notes of the release\n";
    const fs::path signedNotes = work.write("notes.txt", notes);
    ASSERT_TRUE(signWithTool(signedNotes, "notes.txt", "3"));
    // Bytes signed as another file of the release, offered under this name.
    const fs::path otherName = work.write("readme.txt", "not the readme\n");
    ASSERT_TRUE(signWithTool(otherName, "license.txt", "3"));
    service.setFile("/static/notes.txt", notes);
    service.setFile("/static/notes.txt.sig", testsupport::readFile(signedNotes.string() + ".sig"));
    service.setFile("/static/readme.txt", "not the readme\n");
    service.setFile("/static/readme.txt.sig", testsupport::readFile(otherName.string() + ".sig"));
    service.setIndexJson(
        testsupport::UpdateListAnswer({{"notes.txt", "notes.txt", "3", 0, 0, "25"},
                                       {"readme.txt", "readme.txt", "3", 0, 0, "15"}}));

    QProcess program;
    program.setWorkingDirectory(QString::fromStdString(app.dir()));
    program.start(QString::fromStdString(app.file("update").string()), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    struct EndUpdater
    {
        std::string path;
        ~EndUpdater() { platform::endProcessesByPath(path); }
    } endUpdater{app.file("update").string()};
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !service.requestsTo("/api/index.php").empty(); }, std::chrono::seconds(20)));
    // The button takes the press only once the window is shown and the list is in it, which
    // a busy machine may not have done yet when the list was asked for: pressed again until
    // the upgrade begins.
    bool upgrading = false;
    for (int press = 0; press < 10 && !upgrading; ++press) {
        if (!pressUpgrade(program.processId())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            continue;
        }
        upgrading =
            testsupport::waitUntil([&] { return !service.requestsTo("/static/notes.txt").empty(); },
                                   std::chrono::seconds(3));
    }
    ASSERT_TRUE(upgrading) << "the upgrade did not begin";

    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(app.file("started.txt")); },
                                       std::chrono::seconds(30)))
        << "the downloader was not started after the upgrade";
    EXPECT_EQ(testsupport::readFile(app.file("notes.txt")), notes);
    EXPECT_FALSE(fs::exists(app.file("readme.txt")))
        << "installed under a name it was not signed for";
    EXPECT_EQ(service.requestsTo("/static/readme.txt").size(), 1u);
}

} // namespace
