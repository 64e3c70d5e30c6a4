// Provisioning end to end: a main window without a browser fetches the runtime archive from
// the loopback service, verifies and unpacks it, and restarts; the successor (the built
// program, started from the installation folder) then starts the browser it unpacked.

#include "gui/Unit_down.h"
#include "gui/main_window/Unit_main_online.h"

#include "crypto/digest.h"
#include "gui/main_window/Unit_main.h"
#include "settings/app_globals.h"
#include "support/installation.h"
#include "support/processes.h"
#include "support/service_fixture.h"
#include "support/seven_zip_writer.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

TEST(RuntimeRestart, SuccessorStartsTheProvisionedBrowser)
{
    if (!fs::exists("/usr/lib/chromium/chromium"))
        GTEST_SKIP() << "the runtime's launcher needs the system Chromium";

    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    testsupport::Installation app("vh-restart");
    const fs::path marker = app.file("runtime-started");

    // The runtime: a launcher for the system's Chromium that notes how it was started.
    const fs::path archive = app.file("built.7z");
    testsupport::Write7z(archive.string(), {{"chromium",
                                             "#!/bin/sh\necho \"$@\" > '" + marker.string() +
                                                 "'\nexec /usr/lib/chromium/chromium \"$@\"\n",
                                             testsupport::ArchiveItem::File, 0755}});
    const std::string bytes = testsupport::readFile(archive);
    fs::remove(archive);
    service.setFile("/Public/cef109.7z", bytes);
    service.setIndexJson("{\"status\":1}");
    app.write("service.ini", service.serviceIni(key.publicKeyBase64(), crypto::sha256Hex(bytes)));

    QProcess successor;
    int ended = 0;
    main_window::setRestartHook([&] {
        successor.setWorkingDirectory(QString::fromStdString(app.path().string()));
        successor.start(QString::fromStdString(app.file("vidharbor").string()), {});
    });
    main_window::setInstanceEndHook([&] { ++ended; });

    {
        auto form = std::make_unique<TForm_main>(nullptr, app.dir());
        auto down = std::make_unique<TForm_down>();
        // This instance counts as one without a browser.
        BrowserRuntimePresent = false;
        EXPECT_FALSE(form->downbrowser());
    }
    EXPECT_EQ(ended, 1);
    ASSERT_TRUE(successor.waitForStarted(10000));
    ASSERT_TRUE(fs::exists(app.file("cef109/chromium")));

    bool started = false;
    for (int i = 0; i < 300 && !started; ++i) {
        QThread::msleep(100);
        started =
            testsupport::readFile(marker).find("--remote-debugging-pipe") != std::string::npos;
    }
    EXPECT_TRUE(started) << "the successor did not start the provisioned browser";
    const std::string args = testsupport::readFile(marker);
    EXPECT_NE(args.find("--user-data-dir=" + (app.path() / "cef109" / "User Data").string()),
              std::string::npos)
        << args;

    successor.kill();
    successor.waitForFinished(10000);
    // The browser ends with its pipe; make sure nothing of this test stays behind.
    for (int i = 0; i < 100 && !testsupport::ProcessesMentioning(app.path().string()).empty(); ++i)
        QThread::msleep(100);
    for (pid_t pid : testsupport::ProcessesMentioning(app.path().string()))
        ::kill(pid, SIGKILL);
    main_window::setRestartHook({});
    main_window::setInstanceEndHook({});
}

} // namespace
