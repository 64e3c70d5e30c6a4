// The updater's rules without a window: sizes and numbering, service.ini, which files of the
// service's list this installation needs, safe target names, the progress texts, and the
// checked installation of fetched files against the loopback service.

#include "updater/updater_core.h"

#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace updater;
using testsupport::UpdateListEntry;

namespace {

TEST(UpdaterFormat, SizesAndRowNumbers)
{
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "0 KB"},
        {1536, "2 KB"},
        {2560, "2 KB"}, // the half goes to the even neighbour
        {1000 * 1024, "1000 KB"},
        {1001 * 1024, "0.98 MB"},
        {1048576, "1.00 MB"},
        {5LL * 1024 * 1024 * 1024, "5120.00 MB"}, // beyond 32 bits
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(FormatSize(bytes), text) << bytes;

    EXPECT_EQ(listNumber(1), "01");
    EXPECT_EQ(listNumber(9), "09");
    EXPECT_EQ(listNumber(10), "10");
    EXPECT_EQ(listNumber(123), "123");
}

TEST(UpdaterFormat, IntegerTexts)
{
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1", 1},
        {"+1", 1},
        {"-7", -7},
        {"0x1F", 31},
        {"$10", 16},
        {"12.5", {}},
        {"abc", {}},
        {"", {}},
        {" 1", {}},
        {"1 ", {}},
        {"-", {}},
        {"0x", {}},
        {"4294967296", 4294967296LL},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", {}},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parseInteger(text), value) << text;
}

// Reading service.ini is base's (tests/base); the addresses built from its values:
TEST(UpdaterSettingsFile, AddressesFromTheServiceSettings)
{
    base::ServiceSettings s;
    s.ServiceBaseUrl = "http://127.0.0.1:81";
    s.UpdateFilesBaseUrl = "http://127.0.0.1:82";
    EXPECT_EQ(fileListUrl(s, "abc"),
              "http://127.0.0.1:81/api/index.php?s=Update&a=index_json&diskid=abc");
    EXPECT_EQ(fileUrl(s, "new plugin/视频.dll"),
              "http://127.0.0.1:82/static/new%20plugin/%E8%A7%86%E9%A2%91.dll");
}

TEST(UpdaterTargets, OnlyNamesInsideTheInstallation)
{
    const std::pair<const char*, bool> cases[] = {
        {"vidharbor.exe", true},
        {"plugins\\a.dll", true},
        {"plugins/sub/a.dll", true},
        {".\\config.dat", true},
        {"a..b.dll", true},
        {"", false},
        {"..\\evil.exe", false},
        {"plugins\\..\\..\\evil.exe", false},
        {"plugins/../../evil", false},
        {"...\\evil", false},
        {".. \\evil", false},
        {"\\Windows\\evil.dll", false},
        {"/etc/evil", false},
        {"C:\\Windows\\evil.dll", false},
        {"C:evil.dll", false},
        {"a.dll:stream", false},
        {"plugins\\", false},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(isSafeTargetName(name), safe) << name;
#ifndef _WIN32
    EXPECT_EQ(targetPath("/opt/vh/", "plugins\\a.dll"), "/opt/vh/plugins/a.dll");
#endif
}

class FileListTest : public ::testing::Test
{
protected:
    testsupport::TempDir app{"vh-updater-list"};
    std::map<std::string, std::string> versions; // installed file -> its version

    std::optional<FileList> build(const std::string& body)
    {
        return buildFileList(body, app.dir(), [this](const std::string& path) {
            const auto it = versions.find(path);
            return it == versions.end() ? std::string() : it->second;
        });
    }
    std::vector<std::string> listed(const std::vector<UpdateListEntry>& entries)
    {
        std::vector<std::string> names;
        const std::optional<FileList> list = build(testsupport::UpdateListAnswer(entries));
        for (const Tlistdata& row : list->rows)
            names.push_back(row.tofilename);
        return names;
    }
};

TEST_F(FileListTest, TheListingRules)
{
    app.write("present.dll", "installed");
    app.write("plain.txt", "no version resource");
    app.write("current.exe", "installed");
    versions[app.dir() + "current.exe"] = "1.0.0.3";
    const std::vector<UpdateListEntry> entries = {
        // checked locally and present: not listed, whatever its version
        {"present.dll", "present.dll", "9.9.9.9", 1, 0},
        {"present.dll", "present.dll", "9.9.9.9", 1, 1, "1", "t", true}, // flags as text
        // checked locally and missing: listed
        {"missing.dll", "missing.dll", "", 1, 0},
        // checked by version: a file without a version resource is listed unless version is ""
        {"plain.txt", "plain.txt", "1.0.0.0", 0, 1},
        {"plain.txt", "plain.txt", "", 0, 1},
        {"absent.dat", "absent.dat", "", 0, 1},
        // checked by version: equal is not listed, different is
        {"current.exe", "current.exe", "1.0.0.3", 0, 1},
        {"current.exe", "current.exe", "1.0.0.4", 0, 1, "0", "t", true},
        // neither flag: listed on every run
        {"present.dll", "present.dll", "", 0, 0},
    };
    EXPECT_EQ(listed(entries),
              (std::vector<std::string>{"missing.dll", "plain.txt", "current.exe", "present.dll"}));
    // Listing changes nothing in the installation.
    EXPECT_EQ(testsupport::readFile(app.file("present.dll")), "installed");
    EXPECT_FALSE(fs::exists(app.file("missing.dll")));
}

TEST_F(FileListTest, TenFilesNumberedWithSizesAndTotal)
{
    std::vector<UpdateListEntry> entries;
    for (int i = 1; i <= 10; ++i)
        entries.push_back(
            {"f" + std::to_string(i) + ".dll", "f" + std::to_string(i) + ".dll", "", 0, 0, "1024"});
    entries[1].size = "2048";
    entries[1].sizeAsText = true;
    entries[2].size = "12.5"; // a number that is not a whole one
    entries[3].size = "12.5";
    entries[3].sizeAsText = true;
    entries[4].size = "abc";
    entries[4].sizeAsText = true;
    entries[5].size = "1536.0";
    entries[6].size = "3221225472"; // 3 GB, beyond 32 bits
    const std::optional<FileList> list = build(testsupport::UpdateListAnswer(entries));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows.size(), 10u);
    std::vector<std::string> numbers, sizes, shown;
    for (const Tlistdata& row : list->rows) {
        numbers.push_back(row.nob);
        sizes.push_back(row.size);
        shown.push_back(row.size1);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08",
                                                 "09", "10"}));
    EXPECT_EQ(sizes[1], "2048");
    EXPECT_EQ(sizes[2], "12.5");
    EXPECT_EQ(sizes[4], "abc");
    EXPECT_EQ(shown, (std::vector<std::string>{"1 KB", "2 KB", "0 KB", "0 KB", "0 KB", "0 KB",
                                               "3072.00 MB", "1 KB", "1 KB", "1 KB"}));
    EXPECT_EQ(list->total, 1024 * 4 + 2048 + 3221225472LL);
    EXPECT_EQ(list->rows[0].filename, "f1.dll");
    EXPECT_EQ(list->rows[0].uptime, "2026-12-01 10:00");
    EXPECT_TRUE(list->rows[0].id.empty());
}

TEST_F(FileListTest, AnswersThatAreNotListsOfFiles)
{
    // Not an answer of the service at all.
    EXPECT_FALSE(build(""));
    EXPECT_FALSE(build("<html><body>502 Bad Gateway</body></html>"));
    EXPECT_FALSE(build(R"({"status":1,"data":[)"));
    // An answer without a usable list: nothing to fetch.
    for (const char* body : {R"({"status":0})", R"({"status":1,"data":null})",
                             R"({"status":1,"data":{"filename":"a"}})", R"([{"status":1}])"}) {
        const auto list = build(body);
        ASSERT_TRUE(list) << body;
        EXPECT_TRUE(list->rows.empty()) << body;
        EXPECT_EQ(list->total, 0) << body;
    }
    // Elements that are not objects or lack a field are left out, the others listed.
    const auto list = build(testsupport::UpdateListAnswerRaw(
        R"([1,"x",null,{"filename":"a.dll","tofilename":"a.dll","version":"","ischeck_local":0,)"
        R"("ischeck_version":0,"size":10},)"
        R"({"filename":"b.dll","tofilename":"b.dll","version":"","ischeck_local":0,)"
        R"("ischeck_version":0,"size":10,"uptime":null},)"
        R"({"filename":"c.dll","tofilename":"c.dll","version":"","ischeck_local":0,)"
        R"("ischeck_version":0,"size":2048,"uptime":"u"}])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows.size(), 1u);
    EXPECT_EQ(list->rows[0].filename, "c.dll");
    EXPECT_EQ(list->rows[0].nob, "01");
    EXPECT_EQ(list->total, 2048);
}

TEST_F(FileListTest, NamesLeavingTheInstallationAreListedButNotLookedAt)
{
    testsupport::TempDir outside("vh-updater-outside");
    outside.write("victim.dll", "x");
    const std::string climbing = "..\\" + outside.path().filename().string() + "\\victim.dll";
    // Were the name followed, the local check would find the file and skip the element.
    EXPECT_EQ(listed({{"v.dll", climbing, "", 1, 0}}), std::vector<std::string>{climbing});
}

TEST(UpdaterProgress, TextsOfAnUpgradeRun)
{
    UpgradeProgress p;
    p.start(4096, 1000);
    p.beginFile(2048);
    UpgradeProgress::Work w = p.work(0, 1000);
    EXPECT_EQ(w.filePercent, "0.00%");
    EXPECT_FALSE(w.received); // no time and no bytes yet

    w = p.work(512, 1002);
    EXPECT_EQ(w.filePercent, "25.00%");
    EXPECT_EQ(*w.received, "0 KB");
    EXPECT_EQ(*w.remaining, "6.00 秒"); // 1536 left at 256 bytes a second
    EXPECT_EQ(*w.elapsed, "2 秒");
    EXPECT_EQ(w.overallPercent, "12.50%");
    w = p.work(2048, 1004);
    EXPECT_EQ(w.filePercent, "100.00%");
    EXPECT_EQ(*w.remaining, "0.00 秒");
    p.endFile();
    EXPECT_EQ(p.bytesDone(), 2048);

    // A transfer without a length: no percentage and no estimate; the overall bar moves on.
    p.beginFile(0);
    w = p.work(1024, 1005);
    EXPECT_EQ(w.filePercent, "0.00%");
    EXPECT_FALSE(w.remaining);
    EXPECT_EQ(*w.elapsed, "5 秒");
    EXPECT_EQ(w.overallPercent, "75.00%");
    // More than the list announced stays at a full bar.
    w = p.work(9000, 1005);
    EXPECT_EQ(w.overallPercent, "100.00%");
    EXPECT_EQ(w.overallDone, 2048 + 9000);

    UpgradeProgress empty;
    empty.start(0, 1000);
    empty.beginFile(100);
    EXPECT_EQ(empty.work(50, 1001).overallPercent, "0.00%");
}

TEST(UpdaterProgress, ClosingNotice)
{
    EXPECT_EQ(upgradeNotice({}), "软件升级成功,正在打开主程序");
    EXPECT_EQ(upgradeNotice({"a.dll", "b.exe"}), "升级失败：a.dll、b.exe");
}

class UpgradeFileTest : public ::testing::Test
{
protected:
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    testsupport::TempDir app{"vh-updater-install"};
    base::ServiceSettings settings;
    std::vector<std::string> events;

    void SetUp() override
    {
        settings.ServiceBaseUrl = service.baseUrl();
        settings.UpdateFilesBaseUrl = service.baseUrl();
        settings.PublisherKey = key.publicKeyBase64();
    }
    Outcome upgrade(const std::string& filename, const std::string& tofilename)
    {
        Tlistdata row;
        row.filename = filename;
        row.tofilename = tofilename;
        TransferHooks hooks;
        hooks.onBegin = [this](std::int64_t n) { events.push_back("begin " + std::to_string(n)); };
        hooks.onProgress = [this](std::int64_t) {
            if (events.empty() || events.back() != "work")
                events.push_back("work");
        };
        hooks.onEnd = [this] { events.push_back("end"); };
        return upgradeFile(row, app.dir(), settings, hooks);
    }
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(app.path())) {
            if (e.path().filename().string().find(".part") != std::string::npos)
                names.push_back(e.path().string());
        }
        return names;
    }
};

TEST_F(UpgradeFileTest, SignedFilesReplaceTheInstalledOnes)
{
    const std::string plugin(300000, 'p');
    service.setSignedFile("/static/plugins/a.dll", plugin, key);
    const Outcome first = upgrade("plugins/a.dll", "plugins\\a.dll");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(testsupport::readFile(app.file("plugins/a.dll")), plugin);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 300000", "work", "end"}));

    // An installed program keeps its permissions; the new bytes replace the old.
    const auto program = app.write("vidharbor", "old program");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read);
    service.setSignedFile("/static/vidharbor",
                          "\x7f"
                          "ELF new program",
                          key);
    ASSERT_TRUE(upgrade("vidharbor", "vidharbor").ok);
    EXPECT_EQ(testsupport::readFile(program), "\x7f"
                                              "ELF new program");
    EXPECT_EQ(fs::status(program).permissions(), fs::perms::owner_all | fs::perms::group_read);
    // A new program arrives executable; a new library as it is.
    service.setSignedFile("/static/tool", "#!/bin/sh\n", key);
    ASSERT_TRUE(upgrade("tool", "tool").ok);
    EXPECT_NE(fs::status(app.file("tool")).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(app.file("plugins/a.dll")).permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpgradeFileTest, FilesThatFailTheCheckLeaveTheInstallationAsItWas)
{
    app.write("a.dll", "installed");
    // Tampered: the signature was made over other bytes.
    service.setFile("/static/a.dll", "tampered bytes");
    service.setFile("/static/a.dll.sig", key.sign("genuine bytes"));
    Outcome r = upgrade("a.dll", "a.dll");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("signature"), std::string::npos) << r.error;
    // Unsigned, signed by someone else, or a signature that is no signature.
    service.removeFile("/static/a.dll.sig");
    EXPECT_FALSE(upgrade("a.dll", "a.dll").ok);
    testsupport::SigningKey stranger;
    service.setFile("/static/a.dll.sig", stranger.sign("tampered bytes"));
    EXPECT_FALSE(upgrade("a.dll", "a.dll").ok);
    service.setFile("/static/a.dll.sig", std::string(5000, 'A'));
    EXPECT_FALSE(upgrade("a.dll", "a.dll").ok);
    // A release without a publisher key installs nothing.
    service.setSignedFile("/static/a.dll", "tampered bytes", key);
    settings.PublisherKey.clear();
    EXPECT_FALSE(upgrade("a.dll", "a.dll").ok);
    // Missing on the host.
    settings.PublisherKey = key.publicKeyBase64();
    EXPECT_FALSE(upgrade("gone.dll", "a.dll").ok);
    EXPECT_EQ(testsupport::readFile(app.file("a.dll")), "installed");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpgradeFileTest, UnwritableTargetIsReported)
{
    // A folder where the file should be: it cannot be replaced (as root, permissions would not
    // stop the write), and nothing is left behind.
    fs::create_directories(app.path() / "busy.dll" / "inside");
    service.setSignedFile("/static/busy.dll", "new", key);
    const Outcome r = upgrade("busy.dll", "busy.dll");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot replace"), std::string::npos) << r.error;
    EXPECT_TRUE(fs::is_directory(app.path() / "busy.dll" / "inside"));
    // A file where its folder should be.
    app.write("plugins", "a file");
    service.setSignedFile("/static/p.dll", "new", key);
    EXPECT_FALSE(upgrade("p.dll", "plugins\\p.dll").ok);
    EXPECT_EQ(testsupport::readFile(app.file("plugins")), "a file");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpgradeFileTest, TraversalIsRefusedBeforeAnyRequest)
{
    service.setSignedFile("/static/evil.dll", "evil", key);
    for (const char* name : {"..\\evil.dll", "/tmp/evil.dll", "C:\\evil.dll"}) {
        const Outcome r = upgrade("evil.dll", name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_NE(r.error.find("leaves the installation"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(service.requestsTo("/static/evil.dll").empty());
    EXPECT_FALSE(fs::exists(app.path().parent_path() / "evil.dll"));
}

} // namespace
