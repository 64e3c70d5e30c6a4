// The downloader's "一键在线升级" with the real updater beside it: the downloader starts it
// and closes, and the updater, running from the installation, asks the service for its list.

#include "gui/main_window/Unit_main.h"
#include "gui/main_window/Unit_main_online.h"
#include "platform/process.h"
#include "support/installation.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"
#include "support/wait.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

TEST(UpdaterHandOver, OneClickUpgradeStartsTheUpdater)
{
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    const testsupport::Installation app(
        "vh-handover", {"update"}, {.serviceIni = service.serviceIni(key.publicKeyBase64(), "")});
    service.setIndexJson(testsupport::UpdateListAnswer({{"a.dll", "a.dll", "", 0, 0, "10"}}));
    main_window::setInstanceEndHook([] {});

    {
        TForm_main form(nullptr, app.dir());
        bool closed = false;
        QObject::connect(&form, &TForm_main::closed, [&] { closed = true; });
        ASSERT_TRUE(testsupport::waitProcessingEvents([&] { return !form.startupCheckPending(); },
                                                      std::chrono::seconds(15)));
        // The downloader's own start-up check carries a time stamp; the updater's does not.
        ASSERT_EQ(service.requestsTo("/api/index.php").size(), 1u);
        form.N12Click();
        EXPECT_TRUE(
            testsupport::waitProcessingEvents([&] { return closed; }, std::chrono::seconds(10)));
    }
    struct EndUpdater
    {
        std::string path;
        ~EndUpdater() { platform::endProcessesByPath(path); }
    } endUpdater{app.file("update").string()};
    ASSERT_TRUE(testsupport::waitProcessingEvents(
        [&] { return service.requestsTo("/api/index.php").size() == 2; },
        std::chrono::seconds(30)));
    const auto asked = service.requestsTo("/api/index.php");
    EXPECT_EQ(asked[0].params.count("timestamp"), 1u);
    EXPECT_EQ(asked[1].params.count("timestamp"), 0u);
    EXPECT_EQ(asked[1].params.at("diskid"), asked[0].params.at("diskid"));
    main_window::setInstanceEndHook({});
}

} // namespace
