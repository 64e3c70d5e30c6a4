/*
 * Exercises the client's dealings with the online service, from reading its answer to installing a
 * file it offers. The tests of parsing, version rules and display texts work on literal input,
 * while those of requests and downloads run against a ServiceFixture, whose recorded requests show
 * what was really sent. An update answer is first turned into an UpdateInfo, from which the offer
 * and updater decisions are made. A signed installation runs in a fixed order: the file is
 * downloaded, the text beside it is fetched, and installVerified then judges both before it
 * touches the target.
 */
#include "base/service_config.h"
#include "net/signature_fetch.h"
#include "online/downloads.h"
#include "online/remote_tool.h"
#include "online/server_get.h"
#include "online/update_info.h"

#include "support/offline_appdir.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace online;

namespace {

// Puts the fields behind a status of 1, so that the answer is read at all. The comma is already
// written, so the fields must be a non-empty list of pairs without braces.
std::string answer(const std::string& fields)
{
    return "{\"status\":1," + fields + "}";
}

} // namespace

TEST(UpdateAnswer, StatusTestAndShapeDecideWhetherAnythingIsRead)
{
    struct Case
    {
        const char* what;
        std::string body;
        bool read;
    };
    // Two separate tests show here. Valid JSON with a space between the key and its colon is
    // refused, so the text is matched before it is parsed. After parsing, a top-level number other
    // than 1 refuses the answer, whereas a status given as text, or found only in a nested object,
    // does not.
    const Case cases[] = {
        {"empty body", "", false},
        {"html error page", "<html><body>502 Bad Gateway \"status\"</body></html>", false},
        {"key without colon", "{\"status\" : 1}", false},
        {"invalid json", "{\"status\":1, \"gonggao\": ", false},
        {"array", "[{\"status\":1}]", false},
        {"status 0", "{\"status\":0,\"gonggao\":\"x\"}", false},
        {"status 2", "{\"status\":2}", false},
        {"status 1", "{\"status\":1}", true},
        {"status as text", "{\"status\":\"0\"}", true},
        {"status only in a nested object", "{\"gonggao\":\"x\",\"a\":{\"status\":0}}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseUpdateAnswer(c.body).has_value(), c.read);
    }
}

TEST(UpdateAnswer, FieldsAndDefaults)
{
    // Mixes the types a field may arrive in: isupdate is a number and isupupdate a quoted "1", yet
    // both must read as 1. A null firsturl becomes an empty text, and the extra array must not
    // upset the rest.
    const auto info = parseUpdateAnswer(answer(
        "\"version\":\"261008\",\"subversion\":\"02\",\"isupdate\":1,\"upstr\":\"修复若干问题\","
        "\"gonggao\":\"公告：新版上线\",\"isads\":1,\"adsstr\":\"推广\",\"adsurl\":\"https://"
        "a.example/\","
        "\"adscolor\":\"#FF0000\",\"adssize\":12,\"isupupdate\":\"1\",\"updateversion\":\"1.0.0."
        "3\","
        "\"downupdateurl\":\"http://h/update.exe\",\"copyright\":\"(c) maker\",\"firsturl\":null,"
        "\"data\":[]"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "261008");
    EXPECT_EQ(info->subversion, "02");
    EXPECT_EQ(info->isupdate, 1);
    EXPECT_EQ(info->upstr, "修复若干问题");
    EXPECT_EQ(info->gonggao, "公告：新版上线");
    EXPECT_EQ(info->isads, 1);
    EXPECT_EQ(info->adsstr, "推广");
    EXPECT_EQ(info->adsurl, "https://a.example/");
    EXPECT_EQ(info->adscolor, "#FF0000");
    EXPECT_EQ(info->adssize, 12);
    EXPECT_EQ(info->isupupdate, 1);
    EXPECT_EQ(info->updateversion, "1.0.0.3");
    EXPECT_EQ(info->downupdateurl, "http://h/update.exe");
    EXPECT_EQ(info->copyright, "(c) maker");
    EXPECT_EQ(info->firsturl, "");

    // With nothing but the status present, numbers fall back to 0 and texts to empty, so callers
    // need no check for missing fields.
    const auto empty = parseUpdateAnswer("{\"status\":1}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->isupdate, 0);
    EXPECT_EQ(empty->adssize, 0);
    EXPECT_EQ(empty->version, "");
    EXPECT_EQ(updateOfferText(*info), "检测到软件有新的更新\r\n修复若干问题");
}

TEST(UpdateAnswer, OfferAndUpdaterRefreshRules)
{
    UpdateInfo info;
    info.isupdate = 1;
    // Versions are compared for difference, not for order: against 261007, both 261006 and 300000
    // are offered. Equal versions offer nothing, and neither does a different one once isupdate is
    // 0.
    info.version = "261007";
    EXPECT_FALSE(offersUpdate(info, "261007"));
    info.version = "261006";
    EXPECT_TRUE(offersUpdate(info, "261007"));
    info.version = "300000";
    EXPECT_TRUE(offersUpdate(info, "261007"));
    info.isupdate = 0;
    EXPECT_FALSE(offersUpdate(info, "261007"));

    // The updater follows the same pattern with its own flag. An empty local version counts as
    // stale, which is how a missing updater gets fetched, but only while isupupdate is 1.
    info.isupupdate = 1;
    info.updateversion = "1.0.0.3";
    EXPECT_FALSE(updaterIsStale(info, "1.0.0.3"));
    EXPECT_TRUE(updaterIsStale(info, "1.0.0.2"));
    EXPECT_TRUE(updaterIsStale(info, ""));
    info.isupupdate = 0;
    EXPECT_FALSE(updaterIsStale(info, ""));
}

TEST(UpdateAnswer, AdvertisingColourAndAddress)
{
    // The text is in the order red, green, blue, but the number holds red in its lowest byte:
    // "#FF0000" gives 0x0000FF and "#0000ff" gives 0xFF0000. The leading "#" is optional and the
    // digits may be in either case.
    EXPECT_EQ(adsColor("#FF0000"), 0x0000FFu);
    EXPECT_EQ(adsColor("00FF00"), 0x00FF00u);
    EXPECT_EQ(adsColor("#0000ff"), 0xFF0000u);
    // Exactly six hex digits are required after the optional "#". "FF 000" has the right length
    // and fails on its space alone.
    for (const char* bad : {"", "#", "red", "#FF00", "#FF00001", "#GG0000", "FF 000"})
        EXPECT_FALSE(adsColor(bad).has_value()) << bad;

    // Only http and https addresses are opened, with the scheme in either case, and something must
    // follow the slashes. Local paths and other schemes are refused, since the address comes from
    // the service's answer.
    EXPECT_TRUE(isOpenableAdsUrl("http://a.example/x"));
    EXPECT_TRUE(isOpenableAdsUrl("HTTPS://a.example/"));
    for (const char* bad : {"", "http://", "file:///etc/passwd", "/usr/bin/xterm",
                            "javascript:alert(1)", "ftp://a.example/", "C:\\Windows\\calc.exe"})
        EXPECT_FALSE(isOpenableAdsUrl(bad)) << bad;
}

TEST(UpdateAnswer, VersionComparisonMessage)
{
    // A text that starts with the quoted key gets the same no-network notice as an empty one.
    // Where the key stands further in, as in the HTML sample, the text reaches the parser and gets
    // the parse notice instead.
    EXPECT_EQ(compareVersions("", "261007", "01").notice, "您还未连网,请检查您的网络连");
    EXPECT_EQ(compareVersions("\"status\":1}", "261007", "01").notice,
              "您还未连网,请检查您的网络连");
    EXPECT_EQ(compareVersions("<p>\"status\"</p>", "261007", "01").notice, "JSON解析失败");

    // Unlike parseUpdateAnswer, this comparison accepts a status of 0.
    const auto same = compareVersions("{\"status\":0,\"version\":\"261007\",\"subversion\":\"01\"}",
                                      "261007", "01");
    EXPECT_EQ(same.notice, "");
    EXPECT_EQ(same.message,
              "当前软件为最新版本无须升级\r\n\r\n线上主版本：261007\r\n当前主版本：261007"
              "\r\n\r\n线上子版本：01\r\n当前子版本：01");
    // The main versions are equal, so subversion 02 against 01 is enough to announce an upgrade,
    // even with isupdate at 0. Only the first line of the message is compared.
    const auto sub = compareVersions(
        "{\"status\":1,\"version\":\"261007\",\"subversion\":\"02\",\"isupdate\":0}", "261007",
        "01");
    EXPECT_EQ(sub.message.substr(0, sub.message.find("\r\n")), "当前软件可以升级");
    EXPECT_EQ(sub.subversion, "02");
    // A missing version still gives a message, with nothing between the label and the line break.
    const auto missing = compareVersions("{\"status\":1}", "261007", "01");
    EXPECT_NE(missing.message.find("线上主版本：\r\n"), std::string::npos);
}

TEST(ServiceSettings, TheOfflineRigKeepsRequestsOnAClosedPort)
{
    // The test rigs' offline settings keep every request on a closed loopback port.
    testsupport::TempDir rig;
    testsupport::writeOfflineServiceIni(rig.dir());
    const base::ServiceSettings offline =
        base::loadServiceSettings(rig.dir() + base::kServiceIniName);
    EXPECT_EQ(offline.ServiceBaseUrl, "http://127.0.0.1:9");
    EXPECT_EQ(offline.UpdateFilesBaseUrl, "http://127.0.0.1:9");
    EXPECT_EQ(offline.DownloadHost, "127.0.0.1:9");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(offline.RemoteToolUrl.rfind("http://127.0.0.1:9/", 0), 0u) << offline.RemoteToolUrl;
    EXPECT_EQ(ServerGet(base::indexJsonUrl(offline), "0123abcd"), "");
}

TEST(ServerGet, AppendsMachineAndTimestampAndFollowsCookieRedirects)
{
    testsupport::ServiceFixture service;
    service.setIndexJson(answer("\"gonggao\":\"你好\""));
    int idle = 0;
    // The address already carries a query, which must survive beside the added diskid and
    // timestamp. All four are checked in the one recorded request.
    const std::string body = ServerGet(service.baseUrl() + "/api/index.php?s=Update&a=index_json",
                                       "0123abcd", [&] { ++idle; });
    EXPECT_EQ(body, answer("\"gonggao\":\"你好\""));
    const auto calls = service.requestsTo("/api/index.php");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].params.at("s"), "Update");
    EXPECT_EQ(calls[0].params.at("a"), "index_json");
    EXPECT_EQ(calls[0].params.at("diskid"), "0123abcd");
    const std::string stamp = calls[0].params.at("timestamp");
    // Both checks are needed: the length alone would let letters through, and the search for a
    // non-digit alone would accept an empty stamp.
    EXPECT_GE(stamp.size(), 13u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(calls[0].headers.count("Referer"), 0u);
    EXPECT_GT(idle, 0);

    // The gate answers with a redirect and a cookie. Receiving the index body shows that the
    // redirect was followed to its end.
    service.setCookieRedirect("/api/gate.php", service.baseUrl() + "/api/index.php?s=x", "sid=42");
    EXPECT_EQ(ServerGet(service.baseUrl() + "/api/gate.php?s=Update", "0123abcd"),
              answer("\"gonggao\":\"你好\""));
}

TEST(ServerGet, EmptyTextOnAnyFailure)
{
    testsupport::ServiceFixture service;
    // The body is a valid answer, so the empty result comes from the status 500 alone. An unknown
    // path, a closed port and a malformed address end the same way, so callers cannot tell the
    // failures apart.
    service.setIndexJson("{\"status\":1}", 500);
    EXPECT_EQ(ServerGet(service.baseUrl() + "/api/index.php?s=Update", "0123abcd"), "");
    EXPECT_EQ(ServerGet(service.baseUrl() + "/nothing?s=Update", "0123abcd"), "");
    EXPECT_EQ(ServerGet("http://127.0.0.1:1/api/index.php?s=Update", "0123abcd"), "");
    EXPECT_EQ(ServerGet("not a url?x", "0123abcd"), "");
}

TEST(Downloads, WholeBodyOrNothingAndProgress)
{
    testsupport::ServiceFixture service;
    testsupport::TempDir dir;
    const std::string bytes(300000, 'z');
    service.setFile("/Public/cef109.7z", bytes, false);
    const std::string file = dir.file("cef109.7z").string();

    // Starting at -1 lets the later check tell a reported size of 0 from a callback that never
    // ran.
    std::int64_t announced = -1, last = 0;
    auto request = componentRequest(service.baseUrl() + "/Public/cef109.7z");
    request.onBegin = [&](std::int64_t n) { announced = n; };
    request.onProgress = [&](std::int64_t n) { last = n; };
    ASSERT_TRUE(downloadToFile(request, file));
    EXPECT_EQ(testsupport::readFile(file), bytes);
    // The size announced is 0 although 300000 bytes follow, so a total of 0 means unknown here.
    // That is why componentProgressText returns no text for such a total instead of dividing by
    // it.
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(last, 300000);
    const auto hit = service.requestsTo("/Public/cef109.7z").at(0);
    EXPECT_EQ(hit.headers.at("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(hit.headers.at("Accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");

    // A failed fetch leaves the earlier file as it was.
    EXPECT_FALSE(downloadToFile(componentRequest(service.baseUrl() + "/missing"), file));
    EXPECT_EQ(testsupport::readFile(file), bytes);
    // The temporary name beside the target must not linger after a failure either.
    EXPECT_FALSE(fs::exists(file + ".part"));

    EXPECT_EQ(componentProgressText(1, 4), "组件加载中(25.00%)");
    EXPECT_EQ(componentProgressText(4, 4), "组件加载中(100.00%)");
    EXPECT_FALSE(componentProgressText(10, 0).has_value());
}

TEST(Downloads, OnlyTheStatementForThisNameAndVersionInstalls)
{
    testsupport::ServiceFixture service;
    testsupport::SigningKey key;
    testsupport::SigningKey stranger;
    testsupport::TempDir dir;
    const std::string target = dir.write("update", "old updater").string();
    const std::string fetched = dir.file("update.new").string();
    const std::string bytes = "new updater";

    struct Case
    {
        const char* what;
        std::string published;
        std::string signature;
        base::InstallStatus status;
    };
    // Each refused case departs from the first in one respect: the name, the version, the bytes,
    // the key or the presence of a signature. The tampered one publishes an extra "!" that its
    // signature does not cover.
    const Case cases[] = {
        {"right statement", bytes, key.signRelease("update", "1.0.0.3", bytes),
         base::InstallStatus::Installed},
        {"signed for another name", bytes, key.signRelease("vidharbor", "1.0.0.3", bytes),
         base::InstallStatus::Refused},
        {"signed for another version", bytes, key.signRelease("update", "1.0.0.2", bytes),
         base::InstallStatus::Refused},
        {"tampered", bytes + "!", key.signRelease("update", "1.0.0.3", bytes),
         base::InstallStatus::Refused},
        {"foreign key", bytes, stranger.signRelease("update", "1.0.0.3", bytes),
         base::InstallStatus::Refused},
        {"unsigned", bytes, "", base::InstallStatus::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have replaced the target, so the old content is restored before each
        // round.
        dir.write("update", "old updater");
        service.setFile("/static/update.exe", c.published);
        // The service keeps its files between rounds, so the previous signature has to be removed
        // for the unsigned case to be unsigned.
        if (c.signature.empty())
            service.removeFile("/static/update.exe.sig");
        else
            service.setFile("/static/update.exe.sig", c.signature);
        const std::string url = service.baseUrl() + "/static/update.exe";
        ASSERT_TRUE(downloadToFile(componentRequest(url), fetched));
        const base::InstallResult result = installVerified(
            fetched, net::fetchSignature(url), key.publicKeyBase64(), "update", "1.0.0.3", target);
        EXPECT_EQ(result.status, c.status);
        const bool installed = c.status == base::InstallStatus::Installed;
        EXPECT_EQ(testsupport::readFile(target), installed ? c.published : "old updater");
        // The fetched file is gone after a refusal as well as after an installation.
        EXPECT_FALSE(fs::exists(fetched));
    }
    EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::none);

    // A good signature over a target that cannot be replaced is a failed installation.
    fs::remove(target);
    // A folder with something in it now stands where the target should go, and a file cannot
    // replace that. The old file had to be removed first, as it has the same name.
    fs::create_directories(dir.file("update/in-use"));
    // The last round used up the fetched file, so it is written again.
    dir.write("update.new", bytes);
    const base::InstallResult busy =
        installVerified(fetched, key.signRelease("update", "1.0.0.3", bytes), key.publicKeyBase64(),
                        "update", "1.0.0.3", target);
    EXPECT_EQ(busy.status, base::InstallStatus::WriteFailed);
}

TEST(RemoteTool, MirrorDigitAndProgressTexts)
{
    // The digit replaces the "{n}" placeholder; an address without one comes back unchanged.
    EXPECT_EQ(remoteToolAddress("http://h/mirror{n}/Public/remo.exe", 7),
              "http://h/mirror7/Public/remo.exe");
    EXPECT_EQ(remoteToolAddress("http://h/Public/remo.exe", 7), "http://h/Public/remo.exe");
    bool seen[10] = {};
    // With ten equally likely digits, the chance that 500 draws miss one is about 1 in 10^22. The
    // range is asserted before the digit is used as an index.
    for (int i = 0; i < 500; ++i) {
        const int d = randomMirrorDigit();
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 9);
        seen[d] = true;
    }
    for (bool s : seen)
        EXPECT_TRUE(s);

    EXPECT_EQ(downPercentText(1, 8), "12.50 %");
    // An unknown total shows as zero percent rather than dividing by 0.
    EXPECT_EQ(downPercentText(5, 0), "0.00 %");
    // 100 KB in 2 seconds is 50 KB a second, so the remaining 200 KB need 4.00 seconds. With no
    // time elapsed or no bytes received there is no rate to reckon with, and the text stays empty.
    EXPECT_EQ(downStatusText(1024 * 100, 1024 * 300, 2), "已下载100 KB，预计需4.00秒，用时2秒");
    EXPECT_EQ(downStatusText(100, 300, 0), "");
    EXPECT_EQ(downStatusText(0, 300, 3), "");
}
