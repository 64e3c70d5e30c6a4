#include "online/downloads.h"
#include "online/provisioning.h"

#include "crypto/digest.h"
#include "support/service_fixture.h"
#include "support/seven_zip_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace online;
using testsupport::ArchiveItem;

namespace {

// Records what the provisioning does; fetches go to the fixture service for real.
struct Rig
{
    testsupport::ServiceFixture service;
    testsupport::TempDir appDir{"vh-provision"};
    std::vector<std::string> toasts;
    int restarts = 0;
    int quits = 0;
    int delayed = 0;
    RuntimeProvisioner* self = nullptr;
    std::vector<RuntimeProvisioner::Outcome> reentries;

    ProvisioningHooks hooks()
    {
        ProvisioningHooks h;
        h.toast = [this](const std::string& text, int seconds) {
            toasts.push_back(text + "/" + std::to_string(seconds));
        };
        h.downupdate = [this](const std::string& url, const std::string& file) {
            // A handler running during the fetch calls in again.
            if (self)
                reentries.push_back(self->run(false, plan("")));
            downloadToFile(componentRequest(url), file);
        };
        h.delays = [this](int ms) { delayed += ms; };
        h.restart = [this] { ++restarts; };
        h.quit = [this] { ++quits; };
        return h;
    }
    ProvisioningPlan plan(const std::string& digest)
    {
        return {appDir.dir(), service.hostPort(), digest};
    }
    std::string buildArchive(const std::vector<ArchiveItem>& items)
    {
        const auto path = appDir.file("built.7z");
        testsupport::Write7z(path.string(), items);
        std::string bytes = testsupport::readFile(path);
        fs::remove(path);
        return bytes;
    }
};

const std::vector<ArchiveItem> kRuntime = {
    {"chromium", "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n", ArchiveItem::File, 0755},
    {"locales/en-US.pak", "pak"}};

} // namespace

TEST(Provisioning, PresentRuntimeDoesNothing)
{
    Rig rig;
    RuntimeProvisioner p(rig.hooks());
    EXPECT_EQ(p.run(true, rig.plan("")), RuntimeProvisioner::Outcome::Present);
    EXPECT_TRUE(rig.toasts.empty());
    EXPECT_TRUE(rig.service.requests().empty());
}

TEST(Provisioning, FetchesVerifiesUnpacksAndRestarts)
{
    Rig rig;
    const std::string bytes = rig.buildArchive(kRuntime);
    rig.service.setFile("/Public/cef109.7z", bytes);
    rig.appDir.write("cef109.7z", "stale archive of an earlier attempt");
    RuntimeProvisioner p(rig.hooks());
    rig.self = &p;

    EXPECT_EQ(p.run(false, rig.plan(crypto::sha256Hex(bytes))), RuntimeProvisioner::Outcome::Ended);
    EXPECT_EQ(testsupport::readFile(rig.appDir.file("cef109/chromium")), kRuntime[0].content);
    EXPECT_EQ(testsupport::readFile(rig.appDir.file("cef109/locales/en-US.pak")), "pak");
    EXPECT_EQ(testsupport::readFile(rig.appDir.file("cef109.7z")), bytes);
    EXPECT_EQ(rig.toasts,
              (std::vector<std::string>{"组件加载/3600", "浏览器组件下载完成，正在解压/3",
                                        "浏览器组件解压完成，5秒后重启软件，重启后请继续操作/3"}));
    EXPECT_EQ(rig.delayed, 5000);
    EXPECT_EQ(rig.restarts, 1);
    EXPECT_EQ(rig.quits, 1);
    EXPECT_EQ(rig.reentries, std::vector{RuntimeProvisioner::Outcome::Busy});
    // Only the archive is fetched: the extraction library is part of the program.
    ASSERT_EQ(rig.service.requests().size(), 1u);
    EXPECT_EQ(rig.service.requests()[0].path, "/Public/cef109.7z");

    // Once it has ended this instance, nothing runs again.
    rig.self = nullptr;
    EXPECT_EQ(p.run(false, rig.plan(crypto::sha256Hex(bytes))), RuntimeProvisioner::Outcome::Busy);
    EXPECT_EQ(rig.restarts, 1);
}

TEST(Provisioning, RefusesTamperedMissingAndHostileArchives)
{
    struct Case
    {
        const char* what;
        bool served;
        bool tamper;
        bool traversal;
        bool archiveKept;
    };
    const Case cases[] = {
        {"tampered", true, true, false, false},
        {"missing on the server", false, false, false, false},
        {"traversal entry", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::vector<ArchiveItem> items = kRuntime;
        if (c.traversal)
            items.push_back({"../update", "replaced updater", ArchiveItem::File, 0755});
        std::string bytes = rig.buildArchive(items);
        const std::string digest = crypto::sha256Hex(bytes);
        if (c.tamper)
            bytes[bytes.size() / 2] ^= 0x55;
        if (c.served)
            rig.service.setFile("/Public/cef109.7z", bytes);
        rig.appDir.write("update", "installed updater");

        RuntimeProvisioner p(rig.hooks());
        EXPECT_THROW(p.run(false, rig.plan(digest)), ProvisioningError);
        EXPECT_EQ(fs::exists(rig.appDir.file("cef109.7z")), c.archiveKept);
        EXPECT_FALSE(fs::exists(rig.appDir.file("cef109/chromium")));
        EXPECT_EQ(testsupport::readFile(rig.appDir.file("update")), "installed updater");
        EXPECT_EQ(rig.restarts, 0);
        EXPECT_EQ(rig.quits, 0);
        // The failure leaves the runtime missing, so the next request starts over.
        EXPECT_FALSE(p.running());
    }
}

TEST(Provisioning, WithoutAConfiguredDigestNothingIsUnpacked)
{
    Rig rig;
    rig.service.setFile("/Public/cef109.7z", rig.buildArchive(kRuntime));
    RuntimeProvisioner p(rig.hooks());
    EXPECT_THROW(p.run(false, rig.plan("")), ProvisioningError);
    EXPECT_FALSE(fs::exists(rig.appDir.file("cef109")));
    EXPECT_FALSE(fs::exists(rig.appDir.file("cef109.7z")));
}

// The program asked to end: during the fetch, nothing is unpacked and the archive is removed;
// during the announced wait, the unpacked runtime stays but no successor starts. Either way
// this instance is not ended by the provisioning (the close ends it).
TEST(Provisioning, ACloseRequestEndsItWithoutASuccessor)
{
    for (const bool duringFetch : {true, false}) {
        SCOPED_TRACE(duringFetch ? "during the fetch" : "during the wait before the restart");
        Rig rig;
        const std::string bytes = rig.buildArchive(kRuntime);
        rig.service.setFile("/Public/cef109.7z", bytes);
        bool closing = false;
        ProvisioningHooks hooks = rig.hooks();
        const auto fetch = hooks.downupdate;
        hooks.downupdate = [&](const std::string& url, const std::string& file) {
            fetch(url, file);
            closing = duringFetch;
        };
        hooks.delays = [&](int) { closing = true; };
        hooks.cancelled = [&] { return closing; };
        RuntimeProvisioner p(std::move(hooks));

        EXPECT_EQ(p.run(false, rig.plan(crypto::sha256Hex(bytes))),
                  RuntimeProvisioner::Outcome::Cancelled);
        EXPECT_FALSE(fs::exists(rig.appDir.file("cef109.7z")) && duringFetch);
        EXPECT_EQ(fs::exists(rig.appDir.file("cef109/chromium")), !duringFetch);
        EXPECT_EQ(rig.restarts, 0);
        EXPECT_EQ(rig.quits, 0);
    }
}
