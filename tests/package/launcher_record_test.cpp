// The package's launcher and the updater agree on the copy's stamp: a program that the updater
// installed into the user's copy after checking its signature is what the launcher starts
// next; a program put there in any other way is not.

#include "updater/updater_core.h"

#include "support/service_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string script(const std::string& tag)
{
    return "#!/bin/sh\necho " + tag + "\n";
}

class LauncherRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program("usr/bin/vidharbor",
                testsupport::readFile(fs::path(VH_SOURCE_DIR) / "packaging/vidharbor"));
        program("usr/lib/vidharbor/vidharbor", script("installed-vidharbor"));
        program("usr/lib/vidharbor/update", script("installed-update"));
    }
    void program(const std::string& name, const std::string& text) const
    {
        const fs::path file = root.write(name, text);
        fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    // What the launcher's program printed; "" when the launcher failed.
    std::string launch() const
    {
        const std::string command = "XDG_DATA_HOME='" + (root.path() / "data").string() + "' '" +
                                    (root.path() / "usr/bin/vidharbor").string() + "' 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        return pipe && pclose(pipe) == 0 ? out : std::string();
    }
    fs::path copy() const { return root.path() / "data/vidharbor"; }

    testsupport::TempDir root{"vh-launcher-record"};
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
};

TEST_F(LauncherRecord, StartsWhatTheUpdaterInstalledAndNothingPlanted)
{
    ASSERT_EQ(launch(), "installed-vidharbor\n");
    base::ServiceSettings settings;
    settings.UpdateFilesBaseUrl = service.baseUrl();
    settings.PublisherKey = key.publicKeyBase64();
    service.setSignedFile("/static/vidharbor", script("upgraded"), key, "vidharbor");
    updater::Tlistdata row;
    row.filename = "vidharbor";
    row.tofilename = "vidharbor";
    const std::string appDir = copy().string() + "/";
    const updater::Outcome r = updater::upgradeFile(row, appDir, settings, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(launch(), "upgraded\n");
    EXPECT_EQ(launch(), "upgraded\n") << "the record is kept";

    // Another program put in its place, the stamp left as the updater wrote it.
    program("data/vidharbor/vidharbor", script("planted"));
    EXPECT_EQ(launch(), "installed-vidharbor\n");
    EXPECT_EQ(testsupport::readFile(copy() / "vidharbor"), script("installed-vidharbor"));
}

} // namespace
