// The updater's rules without a window: sizes and numbering, service.ini, which files of the
// service's list this installation needs, safe target names, the progress texts, and the
// checked installation of fetched files against the loopback service.

#include "updater/updater_core.h"

#include "crypto/digest.h"

#include "support/loopback_server.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
    // Elements that are not objects or have no names are left out. Any other field that is
    // missing, null or of another kind takes its default: the element is listed.
    const auto list = build(testsupport::UpdateListAnswerRaw(
        R"([1,"x",null,{"tofilename":"nameless.dll"},{"filename":"a.dll","tofilename":null},)"
        R"({"filename":"a.dll","tofilename":"a.dll","version":"","ischeck_local":0,)"
        R"("ischeck_version":0,"size":10},)"
        R"({"filename":"b.dll","tofilename":"b.dll","version":null,"ischeck_local":true,)"
        R"("ischeck_version":[1],"size":null,"uptime":null},)"
        R"({"filename":"c.dll","tofilename":"c.dll","version":"","ischeck_local":0,)"
        R"("ischeck_version":0,"size":2048,"uptime":"u"}])"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->rows.size(), 3u);
    EXPECT_EQ(list->rows[0].filename, "a.dll");
    EXPECT_EQ(list->rows[0].uptime, "");
    EXPECT_EQ(list->rows[1].filename, "b.dll");
    EXPECT_EQ(list->rows[1].nob, "02");
    EXPECT_EQ(list->rows[1].version, "");
    EXPECT_EQ(list->rows[1].size1, "0 KB");
    EXPECT_EQ(list->rows[2].filename, "c.dll");
    EXPECT_EQ(list->total, 2058);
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
    // Each file once, with its reason.
    EXPECT_EQ(upgradeNotice({{"plugins\\a.dll", Failure::Unsigned},
                             {"b.dll", Failure::Tampered},
                             {"plugins\\a.dll", Failure::Unsigned},
                             {"vidharbor", Failure::Older},
                             {"c.dll", Failure::Unreplaceable},
                             {"update", Failure::NotAllowed},
                             {"d.dll", Failure::Transfer}}),
              "升级失败：plugins\\a.dll（未签名）、b.dll（签名校验失败）、"
              "vidharbor（版本低于已安装的版本）、c.dll（无法替换）、update（不允许替换）、"
              "d.dll（下载失败）");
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
    std::int64_t mostReceived = 0;

    Outcome upgrade(const std::string& filename, const std::string& tofilename,
                    const std::string& version = "", const std::string& size = "")
    {
        Tlistdata row;
        row.filename = filename;
        row.tofilename = tofilename;
        row.version = version;
        row.size = size;
        row.bytes = parseInteger(size).value_or(0);
        TransferHooks hooks;
        hooks.onBegin = [this](std::int64_t n) { events.push_back("begin " + std::to_string(n)); };
        hooks.onProgress = [this](std::int64_t soFar) {
            mostReceived = std::max(mostReceived, soFar);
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
    service.setSignedFile("/static/plugins/a.dll", plugin, key, "plugins\\a.dll");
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
                          key, "vidharbor");
    ASSERT_TRUE(upgrade("vidharbor", "vidharbor").ok);
    EXPECT_EQ(testsupport::readFile(program), "\x7f"
                                              "ELF new program");
    EXPECT_EQ(fs::status(program).permissions(), fs::perms::owner_all | fs::perms::group_read);
    // A new program arrives executable; a new library as it is.
    service.setSignedFile("/static/tool", "#!/bin/sh\n", key, "tool");
    ASSERT_TRUE(upgrade("tool", "tool").ok);
    EXPECT_NE(fs::status(app.file("tool")).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(app.file("plugins/a.dll")).permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpgradeFileTest, OnlyTheSignedStatementForThisNameAndVersionInstalls)
{
    // Programs name their own file version: the built updater carries 1.0.0.0, the sample
    // PE file 1.2.3.4.
    const std::string v1000 = testsupport::readFile(fs::path(VH_BINARY_DIR) / "app" / "update");
    const std::string v1234 = testsupport::readFile(fs::path(VH_SOURCE_DIR) / "tests" / "platform" /
                                                    "data" / "version_1_2_3_4.exe");
    testsupport::SigningKey stranger;
    struct Case
    {
        const char* what;
        std::string installed; // the file before the run
        std::string offered;
        std::string signature; // empty: none published
        std::string listedVersion;
        Failure failure;
    };
    const Case cases[] = {
        {"right statement", "old data", "new data", key.signRelease("codec.dll", "7", "new data"),
         "7", Failure::None},
        {"right statement of a newer program", v1000, v1234,
         key.signRelease("codec.dll", "1.2.3.4", v1234), "", Failure::None},
        {"same bytes signed for another name", "old data", "new data",
         key.signRelease("vidharbor", "7", "new data"), "7", Failure::Tampered},
        {"same bytes signed for another version", "old data", "new data",
         key.signRelease("codec.dll", "6", "new data"), "7", Failure::Tampered},
        // The list cannot make a program claim another version than its own.
        {"program listed at the signed version", v1000, v1234,
         key.signRelease("codec.dll", "9.9.9.9", v1234), "9.9.9.9", Failure::Tampered},
        {"older program", v1234, v1000, key.signRelease("codec.dll", "1.0.0.0", v1000), "",
         Failure::Older},
        {"foreign key", "old data", "new data", stranger.signRelease("codec.dll", "7", "new data"),
         "7", Failure::Tampered},
        {"bare bytes signed", "old data", "new data", key.sign("new data"), "7", Failure::Tampered},
        {"unsigned", "old data", "new data", "", "7", Failure::Unsigned},
        {"no signature at all", "old data", "new data", std::string(5000, 'A'), "7",
         Failure::Unsigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.write("codec.dll", c.installed);
        service.setFile("/static/codec.dll", c.offered);
        if (c.signature.empty())
            service.removeFile("/static/codec.dll.sig");
        else
            service.setFile("/static/codec.dll.sig", c.signature);
        const Outcome r = upgrade("codec.dll", "codec.dll", c.listedVersion);
        EXPECT_EQ(r.failure, c.failure) << r.error;
        EXPECT_EQ(r.ok, c.failure == Failure::None);
        EXPECT_EQ(testsupport::readFile(app.file("codec.dll")),
                  c.failure == Failure::None ? c.offered : c.installed);
    }
    // A release without a publisher key installs nothing; a file missing on the host neither.
    app.write("codec.dll", "old data");
    service.setSignedFile("/static/codec.dll", "new data", key, "codec.dll", "7");
    settings.PublisherKey.clear();
    EXPECT_EQ(upgrade("codec.dll", "codec.dll", "7").failure, Failure::Tampered);
    settings.PublisherKey = key.publicKeyBase64();
    EXPECT_EQ(upgrade("gone.dll", "codec.dll", "7").failure, Failure::Transfer);
    EXPECT_EQ(testsupport::readFile(app.file("codec.dll")), "old data");
    EXPECT_TRUE(leftovers().empty());
}

// The release tool's output, run through the shell; "" when it fails.
std::string runSignTool(const std::string& arguments)
{
    const std::string command = std::string(VH_SOURCE_DIR) + "/tools/sign " + arguments;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    return pclose(pipe) == 0 ? out : std::string();
}

TEST_F(UpgradeFileTest, WhatTheReleaseToolSignsIsWhatTheUpdaterAccepts)
{
    testsupport::TempDir release("vh-release");
    const std::string keyLine = runSignTool("keygen '" + release.dir() + "keys'");
    ASSERT_EQ(keyLine.rfind("PublisherKey=", 0), 0u) << keyLine;
    settings.PublisherKey = keyLine.substr(std::string("PublisherKey=").size());
    // Refuses to replace a release key.
    EXPECT_EQ(runSignTool("keygen '" + release.dir() + "keys' 2>/dev/null"), "");

    const std::string program = testsupport::readFile(fs::path(VH_BINARY_DIR) / "app" / "update");
    const auto file = release.write("codec.dll", program);
    const std::string sign = "sign '" + release.dir() + "keys/publisher.key' '" + file.string();
    ASSERT_NE(runSignTool(sign + "' 'plugins\\codec.dll' 1.0.0.0 && echo signed"), "");
    service.setFile("/static/codec.dll", program);
    service.setFile("/static/codec.dll.sig", testsupport::readFile(file.string() + ".sig"));
    // Under another name the same signature is refused; under its own it installs.
    EXPECT_EQ(upgrade("codec.dll", "codec.dll").failure, Failure::Tampered);
    const Outcome r = upgrade("codec.dll", "plugins\\codec.dll");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(testsupport::readFile(app.file("plugins/codec.dll")), program);

    EXPECT_EQ(runSignTool("digest '" + file.string() + "'"),
              "RuntimeDigest=" + crypto::sha256Hex(program) + "\n");
}

TEST_F(UpgradeFileTest, NeverItsOwnFileNorThroughASymbolicLink)
{
    testsupport::TempDir outside("vh-updater-linked");
    app.write("update", "the running updater");
    fs::create_directory_symlink(outside.path(), app.path() / "plugins");
    app.write("real.dll", "installed");
    fs::create_symlink(app.path() / "real.dll", app.path() / "linked.dll");
    fs::create_hard_link(app.path() / "update", app.path() / "same-as-update");
    for (const char* name : {"update", "UPDATE", ".\\update", "update.", "plugins\\a.dll",
                             "linked.dll", "same-as-update"}) {
        SCOPED_TRACE(name);
        service.setSignedFile("/static/f", "replacement", key, name);
        const Outcome r = upgrade("f", name);
        EXPECT_EQ(r.failure, Failure::NotAllowed) << r.error;
    }
    EXPECT_TRUE(service.requestsTo("/static/f").empty());
    EXPECT_EQ(testsupport::readFile(app.file("update")), "the running updater");
    EXPECT_EQ(testsupport::readFile(app.file("real.dll")), "installed");
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// A file goes to its temporary file as it arrives, up to the size its list states, or 1 GiB
// when it states none: a larger body is refused at that limit, nothing is installed and the
// temporary file is gone.
TEST_F(UpgradeFileTest, BodiesBeyondTheirLimitAreRefusedAtIt)
{
    const std::string bytes(5000, 'b');
    struct Case
    {
        const char* what;
        bool announceLength;
        std::string listedSize;
        bool installs;
    };
    const Case cases[] = {
        {"the listed size, announced", true, "5000", true},
        {"the listed size, chunked", false, "5000", true},
        {"larger than listed, announced", true, "4999", false},
        {"larger than listed, chunked", false, "1000", false},
        {"no listed size", false, "", true},
        {"a listed size that is no number", false, "5 KB", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(app.file("big.dll"));
        mostReceived = 0;
        service.setSignedFile("/static/big.dll", bytes, key, "big.dll");
        service.setFile("/static/big.dll", bytes, c.announceLength);
        const Outcome r = upgrade("big.dll", "big.dll", "", c.listedSize);
        EXPECT_EQ(r.ok, c.installs) << r.error;
        EXPECT_EQ(fs::exists(app.file("big.dll")), c.installs);
        if (!c.installs) {
            EXPECT_EQ(r.failure, Failure::Transfer);
            EXPECT_LE(mostReceived, parseInteger(c.listedSize).value_or(0));
        }
    }
    EXPECT_TRUE(leftovers().empty());

    // A server that sends without end (here it stops 64 MiB past the limit, so that a client
    // without one would end as well). The body is never held in memory: the bench shows that
    // for the real limit of 1 GiB; here a smaller one keeps the test off the disk.
    constexpr std::int64_t limit = std::int64_t(96) << 20;
    auto endless = makeHttpServer();
    const std::string chunk(1 << 20, 'e');
    std::atomic<std::int64_t> sent{0};
    endless->server().Get("/static/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](std::size_t, httplib::DataSink& sink) {
                                             if (sent >= limit + (64 << 20)) {
                                                 sink.done();
                                                 return true;
                                             }
                                             sent += static_cast<std::int64_t>(chunk.size());
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    });
    settings.UpdateFilesBaseUrl = endless->url("");
    bool sawTemporaryFile = false;
    mostReceived = 0;
    Tlistdata row;
    row.filename = "endless";
    row.tofilename = "endless.dat";
    TransferHooks hooks;
    EXPECT_EQ(hooks.unlistedLimit, std::int64_t(1) << 30);
    hooks.unlistedLimit = limit;
    hooks.onProgress = [&](std::int64_t soFar) {
        mostReceived = soFar;
        if (!sawTemporaryFile)
            sawTemporaryFile = !leftovers().empty();
    };
    const Outcome r = upgradeFile(row, app.dir(), settings, hooks);
    EXPECT_EQ(r.failure, Failure::Transfer) << r.error;
    EXPECT_NE(r.error.find("larger than"), std::string::npos) << r.error;
    EXPECT_LE(mostReceived, limit);
    EXPECT_GT(mostReceived, limit - (1 << 20)) << "refused before the limit";
    EXPECT_TRUE(sawTemporaryFile) << "the body was not written as it came";
    EXPECT_FALSE(fs::exists(app.file("endless.dat")));
    EXPECT_TRUE(leftovers().empty());
}

// In the package's copy (a folder with the stamp) each installed file is recorded with its
// digest, in place of an earlier record of the same file; a refused file is not; a folder
// without a stamp gets none.
TEST_F(UpgradeFileTest, InstalledFilesAreRecordedInTheStamp)
{
    const std::string one = "#!/bin/sh\necho one\n";
    const std::string two = "#!/bin/sh\necho two\n";
    service.setSignedFile("/static/vidharbor", one, key, "vidharbor");
    ASSERT_TRUE(upgrade("vidharbor", "vidharbor").ok);
    EXPECT_FALSE(fs::exists(app.file(kPackageStampName)));

    app.write(kPackageStampName, "1234 5678\n");
    service.setSignedFile("/static/vidharbor", one, key, ".\\vidharbor");
    ASSERT_TRUE(upgrade("vidharbor", ".\\vidharbor").ok);
    service.setSignedFile("/static/a.dll", "library", key, "plugins\\a.dll");
    ASSERT_TRUE(upgrade("a.dll", "plugins\\a.dll").ok);
    service.setSignedFile("/static/vidharbor", two, key, "vidharbor");
    ASSERT_TRUE(upgrade("vidharbor", "vidharbor").ok);
    service.setFile("/static/vidharbor", "#!/bin/sh\necho planted\n");
    EXPECT_EQ(upgrade("vidharbor", "vidharbor").failure, Failure::Tampered);
    EXPECT_EQ(testsupport::readFile(app.file(kPackageStampName)),
              "1234 5678\n" + crypto::sha256Hex("library") + "  plugins/a.dll\n" +
                  crypto::sha256Hex(two) + "  vidharbor\n");
    EXPECT_EQ(testsupport::readFile(app.file("vidharbor")), two);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpgradeFileTest, UnwritableTargetIsReported)
{
    // A folder where the file should be: it cannot be replaced (as root, permissions would not
    // stop the write), and nothing is left behind.
    fs::create_directories(app.path() / "busy.dll" / "inside");
    service.setSignedFile("/static/busy.dll", "new", key, "busy.dll");
    const Outcome r = upgrade("busy.dll", "busy.dll");
    EXPECT_EQ(r.failure, Failure::Unreplaceable);
    EXPECT_NE(r.error.find("cannot replace"), std::string::npos) << r.error;
    EXPECT_TRUE(fs::is_directory(app.path() / "busy.dll" / "inside"));
    // A file where its folder should be.
    app.write("plugins", "a file");
    service.setSignedFile("/static/p.dll", "new", key, "plugins\\p.dll");
    EXPECT_FALSE(upgrade("p.dll", "plugins\\p.dll").ok);
    EXPECT_EQ(testsupport::readFile(app.file("plugins")), "a file");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpgradeFileTest, TraversalIsRefusedBeforeAnyRequest)
{
    service.setSignedFile("/static/evil.dll", "evil", key, "..\\evil.dll");
    for (const char* name : {"..\\evil.dll", "/tmp/evil.dll", "C:\\evil.dll"}) {
        const Outcome r = upgrade("evil.dll", name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_NE(r.error.find("leaves the installation"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(service.requestsTo("/static/evil.dll").empty());
    EXPECT_FALSE(fs::exists(app.path().parent_path() / "evil.dll"));
}

} // namespace
