// The built program in a temporary installation against the loopback service: it asks the
// service at start-up and refreshes a stale updater only under the publisher's signature.

#include "support/installation.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// Ties the process to a scope. The tests declare it after the service and the installation, so it
// is destroyed first and the program is gone before what it uses, even when an assertion leaves
// the test early.
class ProgramRun
{
public:
    explicit ProgramRun(const testsupport::Installation& app)
    {
        m_process.setWorkingDirectory(QString::fromStdString(app.path().string()));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QString::fromStdString(app.program().string()), {});
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~ProgramRun()
    {
        m_process.kill();
        // The kill only sends the signal; waiting makes sure that the process has ended.
        m_process.waitForFinished(10000);
    }
    bool running() { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// An answer that asks for an updater refresh: isupupdate is 1 and the installation has no updater
// yet. The base must be without a trailing slash.
std::string index(const std::string& base)
{
    return R"({"status":1,"version":"261007","isupdate":1,"gonggao":"公告","isupupdate":1,)"
           R"("updateversion":"1.0.0.3","downupdateurl":")" +
           base + "/static/update\"}";
}

TEST(VidharborOnline, StartupCheckAndSignedUpdaterRefresh)
{
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    const testsupport::Installation app(
        "vh-online-program", {"vidharbor"},
        {.serviceIni = service.serviceIni(key.publicKeyBase64(), "")});
    // The answer and the signed file are set before the program starts, because it asks at
    // start-up.
    service.setIndexJson(index(service.baseUrl()));
    const std::string updater = "#!/bin/sh\necho refreshed updater\n";
    // The name and version signed here must match the file's name and the updateversion in the
    // answer, or the installation is refused.
    service.setSignedFile("/static/update", updater, key, "update", "1.0.0.3");

    ProgramRun program(app);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !service.requestsTo("/api/index.php").empty(); }, std::chrono::seconds(30)));
    const auto check = service.requestsTo("/api/index.php").front();
    EXPECT_EQ(check.params.at("a"), "index_json");
    EXPECT_EQ(check.params.at("diskid").size(), 32u);
    EXPECT_EQ(check.params.at("timestamp").find_first_not_of("0123456789"), std::string::npos);

    // Five seconds after the window shows, the updater arrives and is installed.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return testsupport::readFile(app.file("update")) == updater; },
                               std::chrono::seconds(40)));
    EXPECT_NE(fs::status(app.file("update")).permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(service.requestsTo("/static/update").at(0).headers.at("User-Agent"),
              "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_TRUE(program.running());
}

TEST(VidharborOnline, UnsignedUpdaterIsNotInstalled)
{
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    const testsupport::Installation app(
        "vh-online-program", {"vidharbor"},
        {.serviceIni = service.serviceIni(key.publicKeyBase64(), "")});
    service.setIndexJson(index(service.baseUrl()));
    // Published without a signature, so the request for the ".sig" file finds nothing.
    service.setFile("/static/update", "#!/bin/sh\necho unsigned\n");

    ProgramRun program(app);
    // The signature is asked for after the download; then the file is discarded.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return !service.requestsTo("/static/update.sig").empty(); },
                               std::chrono::seconds(40)));
    // The request is seen before the program has dealt with its answer, so it gets half a second
    // to discard the download.
    QThread::msleep(500);
    EXPECT_FALSE(fs::exists(app.file("update")));
    EXPECT_FALSE(fs::exists(app.file("update.download")));
    // A refused updater must not end the program.
    EXPECT_TRUE(program.running());
}

} // namespace
