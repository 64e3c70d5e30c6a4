// The built program's command line, `vidharbor --batch`, in a temporary installation with
// the real browser mapped onto the demo sites: the saved files, the result lines and the
// exit codes, Ctrl-C during a transfer, and two programs running side by side.

#include "history/history_store.h"
#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/media_streams.h"
#include "support/mixed_batch.h"
#include "support/offline_appdir.h"
#include "support/processes.h"
#include "support/program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Json = nlohmann::json;
using Words = std::vector<std::string>;

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::vector<fs::path> filesBelow(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

// No display for the programs started while it lives: as in a terminal without a desktop.
class NoDisplay
{
public:
    NoDisplay()
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    ~NoDisplay()
    {
        for (const auto& [name, value] : m_saved)
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class CommandLineUsage : public testing::Test
{
protected:
    Installation install{"vh-cli-app"}; // with the offline service.ini
    TempDir run{"vh-cli-run"};
};

// Nothing is run for bad usage: the reason and the usage text, exit code 2.
TEST_F(CommandLineUsage, BadUsageGivesTheUsageTextAndExitTwo)
{
    const std::string links = run.write("links.txt", "https://www.douyin.com/video/1\n").string();
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"--batch"}, "vidharbor: --batch 后面缺少值\n"},
        {{"--batch", links, "-o"}, "vidharbor: -o 后面缺少值\n"},
        {{"-o", run.dir()}, "缺少 --batch FILE|-"},
        {{"--batch", links, "--interval", "soon"}, "--interval 需要不小于 0 的整数秒数：soon"},
        {{"--batch", links, "--interval", "-3"}, "--interval 需要"},
        {{"--batch", links, "extra.txt"}, "多余的参数：extra.txt"},
        {{"--batch", links, "--fast"}, "vidharbor: 未知选项：fast\n"},
        {{"--batch", links, "--fast", "-q"}, "vidharbor: 未知选项：fast, q\n"},
        {{"--batch", links, "--json=yes"}, "vidharbor: --json 不接受值\n"},
        {{"--batch", links, "--quality", "4k"}, "--quality 需要 best 或 compatible：4k"},
        {{"--batch", links, "--jobs", "0"}, "--jobs 需要 1 到 8 之间的整数：0"},
        {{"--batch", links, "-j", "9"}, "--jobs 需要 1 到 8 之间的整数：9"},
        {{"--batch", links, "--jobs", "12"}, "--jobs 需要 1 到 8 之间的整数：12"},
        {{"--batch", links, "-j", "many"}, "--jobs 需要 1 到 8 之间的整数：many"},
        {{"--batch", links, "--limit", "all"}, "--limit 需要不小于 0 的整数（0 为不限）：all"},
        {{"--batch", links, "--since", "2024-13-01"},
         "--since 需要 YYYY-MM-DD 格式的日期：2024-13-01"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.back());
        Program program(install.program(), args, run.path());
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 2);
        EXPECT_NE(program.err().find(reason), std::string::npos) << program.err();
        EXPECT_NE(program.err().find("用法：vidharbor --batch FILE|- [选项]"), std::string::npos);
        EXPECT_EQ(program.out(), "");
    }
    EXPECT_FALSE(fs::exists(install.path() / "history.db"));
}

// The window's start takes no argument but the window toolkit's own options: anything else
// (a typo, a link without --batch, a value option without its value) is bad usage, told with
// the usage text and exit code 2, with or without a display, and no window is made (its start
// would make the installation's config/ and log/ folders).
TEST_F(CommandLineUsage, ArgumentsTheWindowDoesNotTakeAreBadUsage)
{
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"--bogus"}, "vidharbor: 未知选项：bogus\n"},
        {{"-q"}, "vidharbor: 未知选项：q\n"},
        {{"https://v.kuaishou.com/Jx1y2z"},
         "vidharbor: 无法识别的参数：https://v.kuaishou.com/Jx1y2z（链接请写入文件后用 --batch "
         "FILE 下载，或用 --batch - 从标准输入读取）\n"},
        {{"links.txt", "-o", run.dir()}, "vidharbor: 无法识别的参数：links.txt（"},
        {{"--batch"}, "vidharbor: --batch 后面缺少值\n"},
        {{"-platform"}, "vidharbor: 未知选项：platform\n"},
        {{"-style", "fusion", "--bogus"}, "vidharbor: 未知选项：style, bogus\n"},
    };
    for (const bool display : {true, false}) {
        std::optional<NoDisplay> noDisplay;
        if (!display)
            noDisplay.emplace();
        for (const auto& [args, reason] : cases) {
            SCOPED_TRACE(args.front() + (display ? " (with a display)" : " (without a display)"));
            Program program(install.program(), args, run.path());
            EXPECT_EQ(program.wait(std::chrono::seconds(30)), 2);
            EXPECT_NE(program.err().find(reason), std::string::npos) << program.err();
            EXPECT_NE(program.err().find("用法：vidharbor --batch FILE|- [选项]"),
                      std::string::npos);
            EXPECT_EQ(program.out(), "");
            EXPECT_FALSE(fs::exists(install.path() / "config"));
            EXPECT_FALSE(fs::exists(install.path() / "log"));
        }
    }
}

// The window toolkit's own options still start the window.
TEST_F(CommandLineUsage, TheWindowToolkitsOwnOptionsStartTheWindow)
{
    NoDisplay noDisplay;
    Program program(install.program(), {"-platform", "offscreen", "--reverse", "-style=fusion"},
                    run.path());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The window's start makes both folders, one after the other.
    while (!(fs::exists(install.path() / "log") && fs::exists(install.path() / "config")) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(install.path() / "log"));
    EXPECT_TRUE(fs::exists(install.path() / "config"));
    EXPECT_EQ(program.err().find("用法："), std::string::npos) << program.err();
}

// A set-up that cannot work ends before the browser starts, with its reason and exit code 2.
TEST_F(CommandLineUsage, UnusableSetUpGivesItsReasonAndExitTwo)
{
    const std::string links = run.write("links.txt", "https://www.douyin.com/video/1\n").string();
    const std::string empty = run.write("empty.txt", "no links here\n").string();
    const std::string blocker = run.write("file", "").string();
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"--batch", (run.path() / "missing.txt").string()}, "无法读取链接文件："},
        {{"--batch", empty}, "请输入最少一个地址下载"},
        {{"--batch", links, "--config", (run.path() / "none.ini").string()}, "配置文件不存在："},
        // A folder below a file can never be made.
        {{"--batch", links, "-o", blocker + "/videos"}, "保存目录无法写入："},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.back());
        Program program(install.program(), args, run.path());
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 2);
        EXPECT_NE(program.err().find(reason), std::string::npos) << program.err();
        EXPECT_EQ(program.out(), "");
    }
    EXPECT_TRUE(ProcessesMentioning(install.dir() + "cef109").empty());
}

// A browser that does not come up (here the installation's own runtime, which is preferred
// to the system's, ends at once) is a set-up failure too.
TEST_F(CommandLineUsage, ABrowserThatDoesNotStartGivesExitTwo)
{
    const fs::path runtime = install.write("cef109/chromium", "#!/bin/sh\nexit 1\n");
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string links = run.write("links.txt", "https://www.douyin.com/video/1\n").string();
    Program program(install.program(), {"--batch", links, "--json"}, run.path());
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 2);
    EXPECT_NE(program.err().find("浏览器无法启动：" + runtime.string()), std::string::npos)
        << program.err();
    EXPECT_EQ(program.out(), "");
}

// The installation's browser as a stand-in that notes the switches it was started with and
// ends at once: a run that gets as far as starting it ends with exit code 2.
class CommandLineBeforeTheBrowser : public CommandLineUsage
{
protected:
    void SetUp() override
    {
        const fs::path runtime =
            install.write("cef109/chromium",
                          "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/switches.txt\"\nexit 1\n");
        fs::permissions(runtime, fs::perms::owner_all);
    }
    bool browserStarted() const { return fs::exists(install.path() / "cef109" / "switches.txt"); }
    std::string proxySwitch() const
    {
        std::istringstream words(readFile(install.path() / "cef109" / "switches.txt"));
        for (std::string word; words >> word;)
            if (word.rfind("--proxy-server", 0) == 0)
                return word;
        return {};
    }
    // One run that got its input and settings, as far as the browser.
    void expectBrowserReached(const Program& program, int exitCode) const
    {
        EXPECT_EQ(exitCode, 2);
        EXPECT_NE(program.err().find("浏览器无法启动："), std::string::npos) << program.err();
        EXPECT_TRUE(browserStarted());
    }
};

// The proxy of the installation's settings file and of one named with --config: a value the
// browser would ignore (and then connect directly), or one with a password, ends the run
// before its browser, with the reason on standard error and exit code 2; the password is
// written nowhere.
TEST_F(CommandLineBeforeTheBrowser, TheProxySettingIsCheckedBeforeTheBrowserStarts)
{
    struct Case
    {
        std::string proxy;
        std::string fault;  // empty: usable
        std::string option; // the switch the browser gets when usable
    };
    const Case cases[] = {
        {"http://127.0.0.1:3128", "", "--proxy-server=http://127.0.0.1:3128"},
        {" socks5://127.0.0.1:1080", "", "--proxy-server=socks5://127.0.0.1:1080"},
        {"", "", ""},
        {"127.0.0.1:3128", "代理服务器设置无效：127.0.0.1:3128", ""},
        {"http://127.0.0.1", "代理服务器设置无效：http://127.0.0.1", ""},
        {"gopher://127.0.0.1:70", "代理服务器设置无效：gopher://127.0.0.1:70", ""},
        {"http://user:secret@127.0.0.1:3128", "代理服务器不支持用户名和密码", ""},
    };
    const std::string links = run.write("links.txt", "https://www.douyin.com/video/1\n").string();
    for (const Case& c : cases) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(c.proxy + (named ? " (--config)" : " (config.ini)"));
            fs::remove(install.path() / "cef109" / "switches.txt");
            const std::string ini = "[Conf]\r\nproxy=" + c.proxy + "\r\n";
            Words args = {"--batch", links};
            if (named) {
                fs::remove(install.path() / "config" / "config.ini");
                args.insert(args.end(), {"--config", run.write("my.ini", ini).string()});
            } else {
                install.write("config/config.ini", ini);
            }
            Program program(install.program(), args, run.path());
            const int exitCode = program.wait(std::chrono::seconds(30));
            if (c.fault.empty()) {
                expectBrowserReached(program, exitCode);
                EXPECT_EQ(proxySwitch(), c.option);
            } else {
                EXPECT_EQ(exitCode, 2);
                EXPECT_NE(program.err().find("vidharbor: " + c.fault + "\n"), std::string::npos)
                    << program.err();
                EXPECT_FALSE(browserStarted());
            }
            EXPECT_EQ(program.err().find("secret"), std::string::npos) << program.err();
            EXPECT_EQ(program.out(), "");
        }
    }
}

// The input is read up to 16 MiB and 100 000 links: past either the run ends before any link
// (and before its browser) with "输入过大" and exit code 2. An endless input is not read to
// its end.
TEST_F(CommandLineBeforeTheBrowser, InputPastItsLimitsIsRefusedBeforeAnyLink)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string link = "https://www.douyin.com/video/7301000000000000001\n";
    std::string manyLinks;
    for (int i = 0; i < 100000; ++i)
        manyLinks += link;
    std::string longText = link + std::string(16 * kMiB - link.size(), 'x');
    const fs::path exactlyLimits = run.write("limits.txt", manyLinks);
    const fs::path exactlyBytes = run.write("bytes.txt", longText);
    const fs::path oneLinkTooMany = run.write("many.txt", manyLinks + link);
    const fs::path oneByteTooMany = run.write("long.txt", longText + "x");
    manyLinks.clear();
    longText.clear();

    struct Case
    {
        std::string name;
        Words args;
        fs::path input;
    };
    const Case refused[] = {
        {"/dev/zero", {"--batch", "/dev/zero"}, {}},
        {"/dev/zero as the standard input", {"--batch", "-"}, "/dev/zero"},
        {"16 MiB and one byte", {"--batch", oneByteTooMany.string()}, {}},
        {"100 001 links", {"--batch", "-"}, oneLinkTooMany},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Program program(install.program(), c.args, run.path(), {}, c.input);
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 2);
        EXPECT_NE(program.err().find("vidharbor: 输入过大\n"), std::string::npos) << program.err();
        EXPECT_FALSE(browserStarted());
        EXPECT_EQ(program.out(), "");
    }
    for (const fs::path& accepted : {exactlyLimits, exactlyBytes}) {
        SCOPED_TRACE(accepted.string());
        fs::remove(install.path() / "cef109" / "switches.txt");
        Program program(install.program(), {"--batch", accepted.string()}, run.path());
        expectBrowserReached(program, program.wait(std::chrono::seconds(60)));
    }
}

TEST_F(CommandLineUsage, HelpAndVersionOnTheStandardOutput)
{
    Program help(install.program(), {"--help"}, run.path());
    EXPECT_EQ(help.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(help.out().rfind("用法：vidharbor --batch FILE|- [选项]\n", 0), 0u) << help.out();
    for (const char* option : {"--output DIR", "--config FILE", "--no-audio", "--no-cover",
                               "--skip-done", "--interval SECONDS", "--quality best|compatible",
                               "--limit N", "--since YYYY-MM-DD", "--json", "--version"})
        EXPECT_NE(help.out().find(option), std::string::npos) << option;

    Program version(install.program(), {"--version"}, run.path());
    EXPECT_EQ(version.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(version.out(), "vidharbor 1.0.0.0 (261007.01)\n");
}

class CommandLineBatch : public testing::Test
{
protected:
    void SetUp() override
    {
        if (TestBrowser().empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        sites = std::make_unique<DemoSites>(certs.path());
        setenv("VIDHARBOR_BROWSER", TestBrowser().c_str(), 1);
        setenv("VIDHARBOR_BROWSER_ARGS", sites->browserArgs().c_str(), 1);
        setenv("VIDHARBOR_CA_FILE", sites->caFile().c_str(), 1);
    }
    void TearDown() override
    {
        setenv("VIDHARBOR_BROWSER_ARGS", offlineBrowserArgs().c_str(), 1);
        unsetenv("VIDHARBOR_CA_FILE");
    }

    std::string db() const { return install.dir() + "history.db"; }
    bool pageAsked(const std::string& what) const
    {
        for (const auto& e : sites->events())
            if (e.what.find(what) != std::string::npos)
                return true;
        return false;
    }
    // The one result line of a run stopped with Ctrl-C, and nothing recorded.
    void expectInterrupted(const Program& program, const std::string& link) const
    {
        const std::vector<Json> lines = jsonLines(program.out());
        ASSERT_EQ(lines.size(), 1u) << program.out();
        EXPECT_EQ(lines[0]["status"], "interrupted");
        EXPECT_EQ(lines[0]["link"], link);
        EXPECT_NE(program.err().find("已停止"), std::string::npos);
        EXPECT_EQ(CountHistory(db(), ""), 0);
    }
    std::vector<pid_t> browsersLeft() const
    {
        return ProcessesMentioning(install.dir() + "cef109");
    }
    static std::vector<Json> jsonLines(const std::string& out)
    {
        std::vector<Json> lines;
        for (const std::string& line : linesOf(out))
            lines.push_back(Json::parse(line));
        return lines;
    }

    TempDir certs{"vh-cli-certs"};
    std::unique_ptr<DemoSites> sites;
    Installation install{"vh-cli-app"}; // with the offline service.ini
    TempDir run{"vh-cli-run"};
    TempDir output{"vh-cli-out"};
};

TEST_F(CommandLineBatch, FourSitesFromAFileGiveTheirFilesJsonLinesAndExitZero)
{
    const DemoItem items[] = {DouyinItem("7301000000000000002"), KuaishouItem("3xdemo02"),
                              XiaohongshuItem("65770a1b000000003c02"),
                              BilibiliItem("BV1demo4k001")};
    // Share texts as the apps copy them are cleaned to their links; two links on one line are
    // two links.
    const std::string file =
        run.write("links.txt", "看看这个作品 " + items[0].link + " 复制此链接\r\n" + items[1].link +
                                   " 和 " + items[2].link + "\r\n\r\n" + items[3].link + "\r\n")
            .string();

    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());
    ASSERT_EQ(program.wait(), 0) << program.err();

    const std::vector<Json> lines = jsonLines(program.out());
    ASSERT_EQ(lines.size(), 4u) << program.out();
    const std::vector<std::vector<std::string>> names = {
        {DouyinVideoName(items[0].id), DouyinMusicName(items[0].id), DouyinCoverName(items[0].id)},
        {KuaishouVideoName(items[1].id), KuaishouCoverName(items[1].id)},
        {XiaohongshuVideoName(items[2].id), XiaohongshuCoverName(items[2].id)},
        // Bilibili's two streams are joined into the video (checked apart below).
        {"", BilibiliAudioName(items[3].id), BilibiliCoverName(items[3].id)},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Json& line = lines[i];
        SCOPED_TRACE(items[i].link);
        EXPECT_EQ(line["link"], items[i].link);
        EXPECT_EQ(line["site"], items[i].site);
        EXPECT_EQ(line["status"], "done");
        EXPECT_EQ(line["failures"], Json::array());
        EXPECT_EQ(line["folder"], output.dir());
        ASSERT_EQ(line["files"].size(), names[i].size());
        for (std::size_t f = 0; f < names[i].size(); ++f) {
            const Json& saved = line["files"][f];
            const std::string bytes = readFile(fs::u8path(saved["path"].get<std::string>()));
            if (!names[i][f].empty()) {
                EXPECT_TRUE(bytes == sites->mediaBytes(names[i][f])) << saved.dump();
            }
            EXPECT_EQ(saved["bytes"], bytes.size());
        }
    }
    const StreamCount joined = CountStreams(lines[3]["files"][0]["path"].get<std::string>());
    EXPECT_EQ(joined.video, 1);
    EXPECT_EQ(joined.audio, 1);
    EXPECT_EQ(lines[2]["title"], items[2].fileBase);
    EXPECT_EQ(lines[2]["files"][0]["path"], output.dir() + items[2].fileBase + ".mp4");
    EXPECT_EQ(CountHistory(db(), ""), 4);
    EXPECT_NE(program.err().find("下载结束：完成4个链接，失败0个链接，保存10个文件"),
              std::string::npos)
        << program.err();
    EXPECT_TRUE(browsersLeft().empty());
    // Standard error is no terminal here: plain lines without a progress bar.
    EXPECT_EQ(program.err().find('\033'), std::string::npos);
}

TEST_F(CommandLineBatch, AnImageNoteGivesItsPicturesAndClip)
{
    const DemoItem note = XiaohongshuItem(kXiaohongshuImageNoteId);
    const std::string file = run.write("links.txt", note.link + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());
    ASSERT_EQ(program.wait(), 0) << program.err();

    const std::vector<Json> lines = jsonLines(program.out());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], "done");
    std::vector<std::string> pictures;
    for (const Json& saved : lines[0]["files"])
        if (saved["kind"] == "picture")
            pictures.push_back(readFile(fs::u8path(saved["path"].get<std::string>())));
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_TRUE(pictures[0] == sites->mediaBytes(XiaohongshuPictureName(1)));
    EXPECT_TRUE(pictures[1] == sites->mediaBytes(XiaohongshuClipName()));
    EXPECT_TRUE(pictures[2] == sites->mediaBytes(XiaohongshuPictureName(2)));
    EXPECT_TRUE(pictures[3] == sites->mediaBytes(XiaohongshuPictureName(3)));
}

// A creator's page is listed from the page's own list answers as it is scrolled: every post
// is saved from its record (no page of its own) into the creator's folder, with a result line
// of its own that names the list.
// Among links at once a creator's page is scrolled for its posts while other pages are open
// beside it: each page is one the browser shows, so its scrolling loads more.
TEST_F(CommandLineBatch, ACreatorsPageAmongOtherLinksAtOnceListsEveryPost)
{
    const std::string list = std::string("https://www.douyin.com/user/") + kDemoCreatorSecUid;
    const std::vector<DemoItem> others = {KuaishouItem("3xpwin11"), KuaishouItem("3xpwin12")};
    std::string input = list + "\n";
    for (const DemoItem& item : others) {
        sites->setPageDelay(DemoPagePath(item), std::chrono::seconds(3));
        input += item.link + "\n";
    }
    Program program(install.program(), {"--batch", "-", "--json", "-o", output.dir(), "-j", "3"},
                    run.path(), input);
    ASSERT_EQ(program.wait(), 0) << program.err();
    int listed = 0;
    for (const Json& line : jsonLines(program.out()))
        listed += line.value("list", "") == list;
    EXPECT_EQ(listed, static_cast<int>(DemoCreatorPosts().size())) << program.out();
}

TEST_F(CommandLineBatch, ACreatorsPageSavesEveryPostIntoItsFolder)
{
    const std::string list = std::string("https://www.douyin.com/user/") + kDemoCreatorSecUid;
    const std::string file = run.write("links.txt", list + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());
    ASSERT_EQ(program.wait(), 0) << program.err();

    const std::vector<Json> lines = jsonLines(program.out());
    const std::vector<std::string> posts = DemoCreatorPosts();
    ASSERT_EQ(lines.size(), posts.size() + 1) << program.out();
    const std::string folder = output.dir() + kDemoCreatorName + "/";
    for (std::size_t i = 0; i < posts.size(); ++i) {
        const Json& line = lines[i];
        SCOPED_TRACE(posts[i]);
        EXPECT_EQ(line["link"], DouyinItem(posts[i]).link);
        EXPECT_EQ(line["list"], list);
        EXPECT_EQ(line["status"], "done");
        EXPECT_EQ(line["title"], DouyinItem(posts[i]).fileBase);
        EXPECT_EQ(line["folder"], folder);
        // A video's first file is its video; the image post's first picture follows its
        // audio track and cover.
        const bool image = posts[i] == kImagePostId;
        const std::string kind = image ? "picture" : "video";
        const std::string name = image ? DouyinPictureName(posts[i], 1) : DouyinVideoName(posts[i]);
        const auto saved = std::find_if(line["files"].begin(), line["files"].end(),
                                        [&](const Json& f) { return f["kind"] == kind; });
        ASSERT_NE(saved, line["files"].end()) << line.dump();
        EXPECT_TRUE(readFile(fs::u8path((*saved)["path"].get<std::string>())) ==
                    sites->mediaBytes(name))
            << saved->dump();
    }
    EXPECT_EQ(lines.back()["link"], list);
    EXPECT_EQ(lines.back()["status"], "done");
    EXPECT_FALSE(lines.back().contains("list"));
    // The page asked its three list answers; no post's own page was opened.
    int answers = 0;
    for (const auto& e : sites->events()) {
        EXPECT_EQ(e.what.find("www.douyin.com/video/"), std::string::npos) << e.what;
        answers += e.what.find("/aweme/v1/web/aweme/post/") != std::string::npos;
    }
    EXPECT_EQ(answers, kDemoCreatorPages);
    EXPECT_EQ(CountHistory(db(), ""), static_cast<int>(posts.size()));
}

// With --skip-done a second run of the same list lists it again and passes over every post
// saved before without asking for its media.
TEST_F(CommandLineBatch, ASecondRunOfAListSkipsThePostsSavedBefore)
{
    const std::string list = std::string("https://www.douyin.com/user/") + kDemoCreatorSecUid;
    const std::string file = run.write("links.txt", list + "\n").string();
    const Words args{"--batch", file, "--json", "--skip-done", "-o", output.dir()};
    {
        Program first(install.program(), args, run.path());
        ASSERT_EQ(first.wait(), 0) << first.err();
    }
    ASSERT_TRUE(pageAsked("media-begin")); // the first run fetched the media
    const std::size_t before = sites->events().size();
    Program second(install.program(), args, run.path());
    ASSERT_EQ(second.wait(), 0) << second.err();

    const std::vector<Json> lines = jsonLines(second.out());
    ASSERT_EQ(lines.size(), DemoCreatorPosts().size() + 1) << second.out();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["status"], "skipped") << lines[i].dump();
        EXPECT_EQ(lines[i]["list"], list);
    }
    EXPECT_EQ(lines.back()["status"], "done");
    const auto events = sites->events();
    for (std::size_t i = before; i < events.size(); ++i)
        EXPECT_EQ(events[i].what.find("media-begin"), std::string::npos) << events[i].what;
    EXPECT_EQ(CountHistory(db(), ""), static_cast<int>(DemoCreatorPosts().size()));
}

// The site refusing the list in the middle: what was listed is saved, and the list link
// fails with the refusal, to be run again later.
TEST_F(CommandLineBatch, AListTheSiteRefusesHalfwayKeepsWhatWasListed)
{
    const std::string list =
        std::string("https://www.douyin.com/user/") + kDemoRefusingCreatorSecUid;
    const std::string file = run.write("links.txt", list + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());
    ASSERT_EQ(program.wait(), 1) << program.err();

    const std::vector<Json> lines = jsonLines(program.out());
    const std::vector<std::string> first = DemoCreatorPage(1);
    ASSERT_EQ(lines.size(), first.size() + 1) << program.out();
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(lines[i]["link"], DouyinItem(first[i]).link);
        EXPECT_EQ(lines[i]["status"], "done");
    }
    EXPECT_EQ(lines.back()["link"], list);
    EXPECT_EQ(lines.back()["status"], "failed");
    EXPECT_EQ(lines.back()["failures"], Json::array({"列表获取被网站限制，已获取2个作品"}));
    EXPECT_EQ(CountHistory(db(), ""), static_cast<int>(first.size()));
}

// "--limit N" ends the listing at N posts, over the listlimit setting; 0 lists them all.
// "--since DATE" takes only the posts published on that day or later.
TEST_F(CommandLineBatch, TheLimitEndsAListAtItsCount)
{
    const std::string list = std::string("https://www.douyin.com/user/") + kDemoCreatorSecUid;
    const std::string file = run.write("links.txt", list + "\n").string();
    install.write("config/config.ini", "[Conf]\r\nlistlimit=1\r\n");
    const struct
    {
        Words extra;
        std::size_t posts;
    } cases[] = {{{}, 1},
                 {{"--limit", "3"}, 3},
                 {{"--limit", "0"}, DemoCreatorPosts().size()},
                 // Only the posts of 3 May or later: the three newest.
                 {{"--limit", "0", "--since", "2024-05-03"}, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posts);
        fs::remove_all(fs::u8path(output.dir()));
        Words args{"--batch", file, "--json", "-o", output.dir()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Program program(install.program(), args, run.path());
        ASSERT_EQ(program.wait(), 0) << program.err();
        const std::vector<Json> lines = jsonLines(program.out());
        ASSERT_EQ(lines.size(), c.posts + 1) << program.out();
        for (std::size_t i = 0; i < c.posts; ++i)
            EXPECT_EQ(lines[i]["link"], DouyinItem(DemoCreatorPosts()[i]).link);
        EXPECT_EQ(lines.back()["status"], "done");
    }
}

// A list that never ends (every answer says has_more) stops at the limit; one whose answers stop
// coming ends 10 s after its last new post, and what it listed is saved.
TEST_F(CommandLineBatch, AListThatNeverEndsStopsAtTheLimitOrWhenItsAnswersStop)
{
    const struct
    {
        const char* secUid;
        Words extra;
        int posts;
    } cases[] = {{kDemoEndlessCreatorSecUid, {"--limit", "20"}, 20},
                 {kDemoStallingCreatorSecUid, {}, 2 * kDemoEndlessAnswerPosts}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secUid);
        fs::remove_all(fs::u8path(output.dir()));
        const std::string list = std::string("https://www.douyin.com/user/") + c.secUid;
        const std::string file = run.write("links.txt", list + "\n").string();
        Words args{"--batch", file, "--json", "-o", output.dir()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Program program(install.program(), args, run.path());
        ASSERT_EQ(program.wait(), 0) << program.err();
        const std::vector<Json> lines = jsonLines(program.out());
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.posts) + 1) << program.out();
        for (int i = 0; i < c.posts; ++i) {
            EXPECT_EQ(lines[i]["link"], DouyinItem(DemoEndlessPost(i + 1)).link);
            EXPECT_EQ(lines[i]["status"], "done");
            EXPECT_EQ(lines[i]["folder"], output.dir() + kDemoEndlessCreatorName + "/");
        }
        EXPECT_EQ(lines.back()["status"], "done");
        const bool quiet = program.err().find("（已无新作品）") != std::string::npos;
        EXPECT_EQ(quiet, c.extra.empty()) << program.err();
    }
    // The page was left once listed: while its posts were saved it asked the site for no more
    // of the list (one answer may have been on its way when the limit was reached).
    int answers = 0;
    for (const auto& e : sites->events())
        answers += e.what.find(std::string("sec_user_id=") + kDemoEndlessCreatorSecUid) !=
                   std::string::npos;
    EXPECT_LE(answers, 3);
}

// A list page that turns into the site's verification page or its login page ends the
// listing: what was listed is saved, and the list link fails with the refusal.
TEST_F(CommandLineBatch, AListPageThatTurnsIntoTheVerificationOrLoginPageKeepsWhatWasListed)
{
    for (const char* secUid : {kDemoVerifyingCreatorSecUid, kDemoLoginCreatorSecUid}) {
        SCOPED_TRACE(secUid);
        fs::remove_all(fs::u8path(output.dir()));
        fs::remove_all(fs::u8path(db()));
        const std::string list = std::string("https://www.douyin.com/user/") + secUid;
        const std::string file = run.write("links.txt", list + "\n").string();
        Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()},
                        run.path());
        ASSERT_EQ(program.wait(), 1) << program.err();
        const std::vector<Json> lines = jsonLines(program.out());
        const std::vector<std::string> first = DemoCreatorPage(1);
        ASSERT_EQ(lines.size(), first.size() + 1) << program.out();
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(lines[i]["link"], DouyinItem(first[i]).link);
            EXPECT_EQ(lines[i]["status"], "done");
        }
        EXPECT_EQ(lines.back()["status"], "failed");
        EXPECT_EQ(lines.back()["failures"], Json::array({"列表获取被网站限制，已获取2个作品"}));
        EXPECT_EQ(CountHistory(db(), ""), static_cast<int>(first.size()));
    }
}

// A mix is listed from its own answers into a folder named after it; a share link that
// redirects to a creator's page or a mix is known for a list once its page is there.
TEST_F(CommandLineBatch, AMixAndShareLinksOfListsAreListed)
{
    const struct
    {
        std::string link;
        std::vector<std::string> posts;
        const char* folder;
    } cases[] = {
        {std::string("https://www.douyin.com/collection/") + kDemoMixId, DemoMixPosts(),
         kDemoMixName},
        {kDemoMixShareLink, DemoMixPosts(), kDemoMixName},
        {kDemoCreatorShareLink, DemoCreatorPosts(), kDemoCreatorName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(fs::u8path(output.dir()));
        const std::string file = run.write("links.txt", c.link + "\n").string();
        Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()},
                        run.path());
        ASSERT_EQ(program.wait(), 0) << program.err();
        const std::vector<Json> lines = jsonLines(program.out());
        ASSERT_EQ(lines.size(), c.posts.size() + 1) << program.out();
        for (std::size_t i = 0; i < c.posts.size(); ++i) {
            EXPECT_EQ(lines[i]["link"], DouyinItem(c.posts[i]).link);
            EXPECT_EQ(lines[i]["list"], c.link);
            EXPECT_EQ(lines[i]["status"], "done");
            EXPECT_EQ(lines[i]["folder"], output.dir() + c.folder + "/");
        }
        EXPECT_EQ(lines.back()["link"], c.link);
        EXPECT_EQ(lines.back()["status"], "done");
    }
    EXPECT_FALSE(pageAsked("www.douyin.com/video/"));
}

// "--quality compatible" takes the H.264 rendition of an answer that lists several, over the
// videoquality setting of the configuration file; without the option the setting holds.
TEST_F(CommandLineBatch, QualityOptionOverTheSetting)
{
    const DemoItem item = DouyinItem(kBitRateId);
    const std::string file = run.write("links.txt", item.link + "\n").string();
    install.write("config/config.ini", "[Conf]\r\nvideoquality=1\r\n");
    const struct
    {
        std::vector<std::string> options;
        int rendition;
    } cases[] = {{{}, 1}, {{"--quality", "best"}, 3}, {{"--quality", "compatible"}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rendition);
        fs::remove_all(output.path());
        fs::create_directories(output.path());
        std::vector<std::string> args{"--batch", file, "--json", "-o", output.dir()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Program program(install.program(), args, run.path());
        ASSERT_EQ(program.wait(), 0) << program.err();
        const std::vector<Json> lines = jsonLines(program.out());
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0]["files"][0]["kind"], "video");
        EXPECT_TRUE(readFile(fs::u8path(lines[0]["files"][0]["path"].get<std::string>())) ==
                    sites->mediaBytes(DouyinRenditionName(item.id, c.rendition)));
    }
}

// The browser killed while a link waits for its page: that link fails with the browser's
// reason, the browser starts again and the next link is saved.
TEST_F(CommandLineBatch, ABrowserThatDiesFailsThatLinkAndTheNextIsSaved)
{
    sites->setDetailDelayMs(60000);
    const DemoItem waiting = DouyinItem("7301000000000000001");
    const DemoItem next = XiaohongshuItem("65770a1b000000003c01");
    const std::string file =
        run.write("links.txt", waiting.link + "\n" + next.link + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pageAsked("www.douyin.com/video/" + waiting.id) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The browser process itself: the one without a --type switch.
    pid_t browserPid = 0;
    for (pid_t pid : browsersLeft())
        if (CommandLineOf(pid).find("--type=") == std::string::npos)
            browserPid = pid;
    ASSERT_NE(browserPid, 0);
    kill(browserPid, SIGKILL);

    ASSERT_EQ(program.wait(), 1) << program.err();
    const std::vector<Json> lines = jsonLines(program.out());
    ASSERT_EQ(lines.size(), 2u) << program.out();
    EXPECT_EQ(lines[0]["status"], "failed");
    EXPECT_EQ(lines[0]["failures"], Json::array({"浏览器已退出"}));
    EXPECT_EQ(lines[1]["status"], "done") << program.out() << program.err();
    EXPECT_TRUE(readFile(output.path() / fs::u8path(next.fileBase + ".mp4")) ==
                sites->mediaBytes(XiaohongshuVideoName(next.id)));
    EXPECT_TRUE(browsersLeft().empty());
}

TEST_F(CommandLineBatch, FailedLinksGiveTheirReasonsAndExitOne)
{
    const DemoItem good = XiaohongshuItem("65770a1b000000003c01");
    const DemoItem gone = XiaohongshuItem("gone01");
    const std::string other = "https://www.example.com/not-a-video-site";
    // From the standard input, as text lines.
    Program program(install.program(), {"--batch", "-", "-o", output.dir(), "--interval", "1"},
                    run.path(), gone.link + "\n" + other + "\n" + good.link + "\n");
    ASSERT_EQ(program.wait(), 1) << program.err();

    EXPECT_EQ(linesOf(program.out()),
              (std::vector<std::string>{
                  "失败 " + gone.link + " " + gone.fileBase +
                      "（0个文件）：视频下载失败（HTTP 404）；封面图下载失败（HTTP 404）",
                  "失败 " + other + "（0个文件）：不支持的网站地址",
                  "完成 " + good.link + " " + good.fileBase + "（2个文件）",
              }));
    EXPECT_NE(program.err().find("下载结束：完成1个链接，失败1个链接，不支持1个，保存2个文件"),
              std::string::npos)
        << program.err();
    EXPECT_EQ(filesBelow(output.path()).size(), 2u);
    // One pause, between the two links of a supported site.
    EXPECT_NE(program.err().find("01秒后继续运行"), std::string::npos);
}

// A site that refuses a page is paused for 5 s, told once; another site's link goes on at once.
TEST_F(CommandLineBatch, ARefusingSiteIsPausedAloneAndToldOnce)
{
    const DemoItem refused = KuaishouItem("refused01");
    const DemoItem other = XiaohongshuItem("65770a1b000000003c01");
    const DemoItem next = KuaishouItem("3xdemo02");
    Program program(install.program(), {"--batch", "-", "-o", output.dir()}, run.path(),
                    refused.link + "\n" + other.link + "\n" + next.link + "\n");
    ASSERT_EQ(program.wait(), 1) << program.err();

    const std::string told = "快手拒绝访问（HTTP 429），该站点暂停5秒";
    const std::string err = program.err();
    ASSERT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told, err.find(told) + 1), std::string::npos) << "told once";
    const std::vector<std::string> out = linesOf(program.out());
    ASSERT_EQ(out.size(), 3u) << program.out();
    EXPECT_EQ(out[0].rfind("失败 " + refused.link, 0), 0u) << out[0];
    EXPECT_EQ(out[1], "完成 " + other.link + " " + other.fileBase + "（2个文件）");
    EXPECT_EQ(out[2], "完成 " + next.link + " " + next.fileBase + "（2个文件）");
    // The other site's page is asked right after the refused link; the refused site's next
    // page only once its pause is over.
    auto asked = [&](const DemoItem& item) {
        for (const auto& e : sites->events())
            if (e.what.find("page " + item.link.substr(8) + "?t=") == 0)
                return e.seconds;
        return -1.0;
    };
    ASSERT_GT(asked(other), 0);
    EXPECT_GE(asked(next) - asked(other), 4.5);
}

// The options win over the configuration file for one run and leave it as it is.
TEST_F(CommandLineBatch, OptionsOverTheSettingsOfTheConfigurationFile)
{
    TempDir stored{"vh-cli-stored"};
    const std::string ini =
        "[Conf]\r\nsaveroompath=" + stored.dir() + "\r\nissitesave=1\r\nisaudio=1\r\niscover=1\r\n";
    const std::string config = run.write("my.ini", ini).string();
    const DemoItem video = DouyinItem("7301000000000000002");
    const std::string file = run.write("links.txt", video.link + "\n").string();
    const Words args = {"--batch", file,         "--config",   config,       "--json",
                        "-o",      output.dir(), "--no-audio", "--no-cover", "--skip-done"};

    Program first(install.program(), args, run.path());
    ASSERT_EQ(first.wait(), 0) << first.err();
    const std::vector<Json> lines = jsonLines(first.out());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], "done");
    EXPECT_EQ(lines[0]["failures"], Json::array());
    // The parts the options leave out are not told as failed either.
    EXPECT_EQ(first.err().find("音频下载失败"), std::string::npos) << first.err();
    EXPECT_EQ(first.err().find("封面图下载失败"), std::string::npos) << first.err();
    // The site folder of the file's settings, below the folder of the option.
    const fs::path saved = output.path() / fs::u8path("抖音") / fs::u8path(video.fileBase + ".mp4");
    EXPECT_EQ(filesBelow(output.path()), std::vector<fs::path>{saved});
    EXPECT_EQ(readFile(saved), sites->mediaBytes(DouyinVideoName(video.id)));
    EXPECT_TRUE(filesBelow(stored.path()).empty());
    EXPECT_EQ(readFile(config), ini);

    // Run again, the saved link is passed over.
    TempDir again{"vh-cli-again"};
    Program second(install.program(), args, again.path());
    ASSERT_EQ(second.wait(), 0) << second.err();
    EXPECT_EQ(jsonLines(second.out()).at(0)["status"], "skipped");
    EXPECT_NE(second.err().find("已下载，跳过"), std::string::npos);
}

TEST_F(CommandLineBatch, CtrlCDuringATransferEndsCleanlyWithExitCode130)
{
    // Its media come one byte every few seconds.
    const DemoItem note = XiaohongshuItem("drip01");
    const std::string file = run.write("links.txt", note.link + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());

    // Interrupted once the transfer writes its temporary file.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(pageAsked("media-begin " + XiaohongshuVideoName(note.id)) &&
             !filesBelow(output.path()).empty()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(filesBelow(output.path()).empty()) << "the transfer did not begin";
    ASSERT_FALSE(browsersLeft().empty());
    kill(program.pid(), SIGINT);

    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 130) << program.err();
    EXPECT_TRUE(filesBelow(output.path()).empty());
    EXPECT_TRUE(browsersLeft().empty());
    expectInterrupted(program, note.link);
}

// A hang-up (the terminal closed) and a termination end a run the way Ctrl-C does: the
// transfer cancelled, its temporary file removed, the browser closed, 128 + the signal.
TEST_F(CommandLineBatch, HangUpAndTerminateDuringATransferEndLikeCtrlC)
{
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        const DemoItem note = XiaohongshuItem("drip0" + std::to_string(signal));
        TempDir folder{"vh-cli-signal"};
        const std::string file = folder.write("links.txt", note.link + "\n").string();
        const std::string saves = folder.dir() + "out/";
        Program program(install.program(), {"--batch", file, "--json", "-o", saves}, folder.path());

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(pageAsked("media-begin " + XiaohongshuVideoName(note.id)) &&
                 !filesBelow(saves).empty()) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(filesBelow(saves).empty()) << "the transfer did not begin";
        kill(program.pid(), signal);

        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 128 + signal) << program.err();
        EXPECT_TRUE(filesBelow(saves).empty());
        EXPECT_TRUE(browsersLeft().empty());
        expectInterrupted(program, note.link);
    }
}

// What a run that was killed left of its transfer goes at the next run; a file of a transfer
// that may still be running (written a moment ago) stays.
TEST_F(CommandLineBatch, StaleTemporaryFilesOfACrashedRunAreRemoved)
{
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path stale =
        output.write("小红书/标题/.vh-0123456789abcdef.part", std::string(4096, 'x'));
    const fs::path config = install.write("config/.vh-00000000000000ee.part", "half");
    const fs::path fresh = output.write(".vh-fedcba9876543210.part", "running");
    const fs::path video = output.write("小红书/标题/标题.mp4", "video");
    for (const fs::path& p : {stale, config, video})
        fs::last_write_time(p, old);
    const DemoItem note = XiaohongshuItem("65770a1b000000003c01");
    const std::string file = run.write("links.txt", note.link + "\n").string();
    Program program(install.program(), {"--batch", file, "-o", output.dir()}, run.path());
    ASSERT_EQ(program.wait(), 0) << program.err();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(config));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(video));
}

// Ctrl-C while the cover drips, after the video and the audio track were saved: the item
// keeps none of its files, as the window's stop has it.
TEST_F(CommandLineBatch, CtrlCDuringALaterPartRemovesTheItemsSavedParts)
{
    const DemoItem video = DouyinItem(kDrippingCoverId);
    const std::string file = run.write("links.txt", video.link + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(pageAsked("media-begin " + DouyinCoverName(video.id)) &&
             filesBelow(output.path()).size() == 3) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(filesBelow(output.path()).size(), 3u) << "the cover's transfer did not begin";
    kill(program.pid(), SIGINT);

    EXPECT_EQ(program.wait(std::chrono::seconds(30)), 130) << program.err();
    EXPECT_TRUE(filesBelow(output.path()).empty());
    expectInterrupted(program, video.link);
}

TEST_F(CommandLineBatch, CtrlCDuringThePageWaitEndsAtOnce)
{
    // The page asks for its data long after the program would stop waiting.
    sites->setDetailDelayMs(60000);
    const DemoItem video = DouyinItem("7301000000000000001");
    const std::string file = run.write("links.txt", video.link + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pageAsked("www.douyin.com/video/" + video.id) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(program.pid(), SIGINT);

    // Well before the page wait would have ended by itself.
    EXPECT_EQ(program.wait(std::chrono::seconds(8)), 130) << program.err();
    EXPECT_TRUE(filesBelow(output.path()).empty());
    EXPECT_TRUE(browsersLeft().empty());
    expectInterrupted(program, video.link);
}

TEST_F(CommandLineBatch, TwoProgramsSideBySideBothFinishWithOneHistory)
{
    std::vector<DemoItem> first;
    std::vector<DemoItem> second;
    std::string firstText;
    std::string secondText;
    for (int i = 1; i <= 3; ++i) {
        first.push_back(XiaohongshuItem("65770a1b00000000000" + std::to_string(i)));
        second.push_back(KuaishouItem("3xside0" + std::to_string(i)));
        firstText += first.back().link + "\n";
        secondText += second.back().link + "\n";
    }
    TempDir otherRun{"vh-cli-run2"};
    TempDir otherOutput{"vh-cli-out2"};
    // The pauses between links keep both runs going for seconds, so that their browsers are
    // alive at the same time however quickly the links themselves are done.
    Program one(install.program(),
                {"--batch", run.write("a.txt", firstText).string(), "--json", "--interval", "2",
                 "-o", output.dir()},
                run.path());
    Program two(install.program(),
                {"--batch", otherRun.write("b.txt", secondText).string(), "--json", "--interval",
                 "2", "-o", otherOutput.dir()},
                otherRun.path());

    EXPECT_EQ(one.wait(), 0) << one.err();
    EXPECT_EQ(two.wait(), 0) << two.err();
    EXPECT_EQ(jsonLines(one.out()).size(), 3u);
    EXPECT_EQ(jsonLines(two.out()).size(), 3u);
    EXPECT_EQ(CountHistory(db(), ""), 6);
    for (const auto* items : {&first, &second})
        for (const DemoItem& item : *items)
            EXPECT_TRUE(FindHistoryRow(db(), item.link).has_value()) << item.link;
    // One browser took the usual profile folder, the other a folder of its own.
    EXPECT_TRUE(fs::is_directory(install.path() / "cef109" / "User Data"));
    EXPECT_TRUE(fs::is_directory(install.path() / "cef109" / "User Data 2"));
    EXPECT_TRUE(browsersLeft().empty());
}

// Runs started together on one installation each take a profile folder of their own at the
// first try, so every link of every run is done.
TEST_F(CommandLineBatch, FourProgramsSideBySideDoEveryLink)
{
    constexpr int kRuns = 4;
    constexpr int kLinks = 50;
    std::vector<std::unique_ptr<TempDir>> folders;
    std::vector<std::unique_ptr<Program>> programs;
    for (int r = 0; r < kRuns; ++r) {
        folders.push_back(std::make_unique<TempDir>("vh-cli-side"));
        const TempDir& folder = *folders.back();
        std::string links;
        for (int n = 0; n < kLinks; ++n)
            links +=
                XiaohongshuItem("side" + std::to_string(r) + "x" + std::to_string(n)).link + "\n";
        const Words args = {"--batch",    folder.write("links.txt", links).string(),
                            "--json",     "--no-cover",
                            "--interval", "0",
                            "-o",         folder.dir() + "out/"};
        programs.push_back(std::make_unique<Program>(install.program(), args, folder.path()));
    }
    int done = 0;
    for (int r = 0; r < kRuns; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(programs[r]->wait(std::chrono::seconds(240)), 0) << programs[r]->err();
        for (const Json& line : jsonLines(programs[r]->out()))
            done += line["status"] == "done" ? 1 : 0;
        // Its browser came up at the first start.
        EXPECT_EQ(programs[r]->err().find("browser set-up failed"), std::string::npos)
            << programs[r]->err();
    }
    EXPECT_EQ(done, kRuns * kLinks);
    EXPECT_EQ(CountHistory(db(), ""), kRuns * kLinks);
    EXPECT_FALSE(
        fs::exists(install.path() / "cef109" / ("User Data " + std::to_string(kRuns + 1))));
    EXPECT_TRUE(browsersLeft().empty());
}

} // namespace

namespace {

// The batch the window runs in its own end-to-end test, with the same counts and summary.
TEST_F(CommandLineBatch, AMixedBatchGivesTheWindowsCountsAndSummary)
{
    const MixedBatch batch;
    Program first(install.program(), {"--batch", "-", "-o", output.dir(), "--json"}, run.path(),
                  batch.savedBefore.link + "\n");
    ASSERT_EQ(first.wait(), 0) << first.err();

    Program program(install.program(),
                    {"--batch", "-", "-o", output.dir(), "--json", "--skip-done"}, run.path(),
                    batch.lines("\n"));
    ASSERT_EQ(program.wait(), 1) << program.err();
    std::vector<std::string> statuses;
    for (const Json& line : jsonLines(program.out()))
        statuses.push_back(line["status"]);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"done", "skipped", "failed", "done", "failed", "done"}));
    const std::vector<std::string> err = linesOf(program.err());
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(err.end() - 3, err.end()), batch.summary()) << program.err();
    // A part that no option leaves out is never told as failed on a done link.
    for (const Json& line : jsonLines(program.out())) {
        if (line["status"] == "done") {
            EXPECT_EQ(line["failures"], Json::array()) << line.dump();
        }
    }
}

// Links at once: each on a page of its own, every one told and recorded as it finishes.
TEST_F(CommandLineBatch, SixLinksOfThreeSitesAtThreeJobsAreAllSavedAndTold)
{
    const std::vector<DemoItem> items = {DouyinItem("7360000000000000001"),
                                         KuaishouItem("3xjob01"),
                                         XiaohongshuItem("6600a1b2000000003c01"),
                                         DouyinItem("7360000000000000002"),
                                         KuaishouItem("3xjob02"),
                                         XiaohongshuItem("6600a1b2000000003c02")};
    std::string input;
    for (const DemoItem& item : items) {
        // Slow enough that three pages are asked for before any link can save a file, however
        // busy the machine.
        sites->setPageDelay(DemoPagePath(item), std::chrono::milliseconds(1500));
        input += item.link + "\n";
    }
    Program program(install.program(), {"--batch", "-", "-o", output.dir(), "--json", "-j", "3"},
                    run.path(), input);
    ASSERT_EQ(program.wait(), 0) << program.err();

    std::map<std::string, Json> byLink;
    for (const Json& line : jsonLines(program.out()))
        byLink[line["link"]] = line;
    ASSERT_EQ(byLink.size(), items.size()) << program.out();
    for (const DemoItem& item : items) {
        SCOPED_TRACE(item.link);
        const Json& line = byLink[item.link];
        EXPECT_EQ(line["status"], "done");
        EXPECT_EQ(line["site"], item.site);
        EXPECT_EQ(line["failures"], Json::array());
        const std::size_t files = item.site == "douyin" ? 3 : 2;
        ASSERT_EQ(line["files"].size(), files);
        // Each link got its own values: its files are named after its own item.
        EXPECT_NE(line["files"][0]["path"].get<std::string>().find(item.id), std::string::npos)
            << line.dump();
        EXPECT_EQ(CountHistory(db(), item.id), 1);
    }
    EXPECT_EQ(CountHistory(db(), ""), 6);
    EXPECT_NE(program.err().find("下载结束：完成6个链接，失败0个链接，保存14个文件"),
              std::string::npos)
        << program.err();
    // Every line carries the position of its own link.
    for (const std::string& line : linesOf(program.err())) {
        if (line.rfind("[", 0) != 0)
            continue;
        const int r = std::stoi(line.substr(1));
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 6);
        if (line.find("https://www.") != std::string::npos)
            EXPECT_NE(line.find(items[static_cast<std::size_t>(r - 1)].link), std::string::npos)
                << line;
    }
    // Three links were under way at once: their pages were all asked for before the first
    // file of any of them was saved.
    std::set<std::string> pagesBeforeMedia;
    for (const auto& e : sites->events()) {
        if (e.what.rfind("media-end ", 0) == 0)
            break;
        for (const DemoItem& item : items)
            if (e.what.rfind("page ", 0) == 0 && e.what.find(item.id) != std::string::npos)
                pagesBeforeMedia.insert(item.id);
    }
    EXPECT_EQ(pagesBeforeMedia.size(), 3u) << program.err();
    EXPECT_TRUE(browsersLeft().empty());
}

TEST_F(CommandLineBatch, ASlowPageHoldsNoOtherLinkAtTwoJobs)
{
    const DemoItem slow = KuaishouItem("3xjobslow");
    const std::vector<DemoItem> others = {DouyinItem("7360000000000000003"),
                                          XiaohongshuItem("6600a1b2000000003c03"),
                                          DouyinItem("7360000000000000004")};
    sites->setPageDelay("short-video/" + slow.id, std::chrono::seconds(12));
    std::string input = slow.link + "\n";
    for (const DemoItem& item : others)
        input += item.link + "\n";
    Program program(install.program(), {"--batch", "-", "-o", output.dir(), "--json", "-j", "2"},
                    run.path(), input);
    ASSERT_EQ(program.wait(), 0) << program.err();

    const std::vector<Json> lines = jsonLines(program.out());
    ASSERT_EQ(lines.size(), 4u) << program.out();
    // The others ran on the second page while the first waited for its server.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i]["link"], others[i].link) << program.out();
        EXPECT_EQ(lines[i]["status"], "done");
    }
    EXPECT_EQ(lines[3]["link"], slow.link);
    EXPECT_EQ(lines[3]["status"], "done") << lines[3].dump();
    EXPECT_EQ(CountHistory(db(), ""), 4);
}

// At most two links of one site at once; a link of another site further down goes meanwhile.
TEST_F(CommandLineBatch, TwoLinksOfASiteAtOnceAndOtherSitesGoOn)
{
    std::vector<DemoItem> items;
    for (const char* id : {"3xjob11", "3xjob12", "3xjob13", "3xjob14"}) {
        items.push_back(KuaishouItem(id));
        sites->setPageDelay("short-video/" + items.back().id, std::chrono::seconds(2));
    }
    items.push_back(DouyinItem("7360000000000000009"));
    std::string input;
    for (const DemoItem& item : items)
        input += item.link + "\n";
    Program program(install.program(), {"--batch", "-", "--json", "-o", output.dir(), "-j", "4"},
                    run.path(), input);
    ASSERT_EQ(program.wait(), 0) << program.err();
    EXPECT_EQ(jsonLines(program.out()).size(), items.size());
    EXPECT_EQ(CountHistory(db(), ""), 5);

    std::set<std::string> before; // pages asked for before the first file of a link was saved
    for (const auto& e : sites->events()) {
        if (e.what.rfind("media-end ", 0) == 0)
            break;
        for (const DemoItem& item : items)
            if (e.what.rfind("page ", 0) == 0 && e.what.find(item.id) != std::string::npos)
                before.insert(item.id);
    }
    EXPECT_EQ(before, (std::set<std::string>{items[0].id, items[1].id, items[4].id}));
}

// A link of several parts runs its parts in turn while the other links go on.
TEST_F(CommandLineBatch, AMultiPartVideoAmongOthersAtTwoJobs)
{
    const DemoItem parts = BilibiliItem(kMultiPartId);
    const std::vector<DemoItem> others = {DouyinItem("7360000000000000010"),
                                          KuaishouItem("3xjob20")};
    Program program(install.program(), {"--batch", "-", "--json", "-o", output.dir(), "-j", "2"},
                    run.path(), parts.link + "\n" + others[0].link + "\n" + others[1].link + "\n");
    ASSERT_EQ(program.wait(), 0) << program.err();

    std::map<std::string, Json> byLink;
    for (const Json& line : jsonLines(program.out()))
        byLink[line["link"]] = line;
    ASSERT_EQ(byLink.size(), 3u) << program.out();
    for (const DemoItem& item : others)
        EXPECT_EQ(byLink[item.link]["status"], "done") << byLink[item.link].dump();
    const Json& multi = byLink[parts.link];
    EXPECT_EQ(multi["status"], "done") << multi.dump();
    for (int n = 1; n <= kMultiPartCount; ++n) {
        SCOPED_TRACE(n);
        const std::string video = output.dir() + BilibiliPartItem(parts.id, n).fileBase + ".mp4";
        EXPECT_NE(multi.dump().find(video), std::string::npos) << multi.dump();
        EXPECT_TRUE(fs::exists(fs::u8path(video)));
    }
    EXPECT_NE(program.err().find("共3个分P，逐个下载"), std::string::npos) << program.err();
}

TEST_F(CommandLineBatch, CtrlCEndsEveryRunningLinkAtOnce)
{
    // The pages ask for their data long after the program would stop waiting.
    sites->setDetailDelayMs(60000);
    const std::vector<DemoItem> items = {DouyinItem("7360000000000000006"),
                                         DouyinItem("7360000000000000007"),
                                         KuaishouItem("3xjob08")};
    sites->setPageDelay("short-video/" + items[2].id, std::chrono::seconds(60));
    std::string input;
    for (const DemoItem& item : items)
        input += item.link + "\n";
    Program program(install.program(), {"--batch", "-", "--json", "-o", output.dir(), "-j", "3"},
                    run.path(), input);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto allAsked = [&] {
        for (const DemoItem& item : items)
            if (!pageAsked(item.id))
                return false;
        return true;
    };
    while (!allAsked() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(program.pid(), SIGINT);

    EXPECT_EQ(program.wait(std::chrono::seconds(8)), 130) << program.err();
    std::set<std::string> interrupted;
    for (const Json& line : jsonLines(program.out())) {
        EXPECT_EQ(line["status"], "interrupted") << line.dump();
        interrupted.insert(line["link"].get<std::string>());
    }
    EXPECT_EQ(interrupted.size(), items.size()) << program.out();
    EXPECT_NE(program.err().find("已停止"), std::string::npos);
    EXPECT_TRUE(filesBelow(output.path()).empty());
    EXPECT_EQ(CountHistory(db(), ""), 0);
    EXPECT_TRUE(browsersLeft().empty());
}

TEST_F(CommandLineBatch, OneJobTellsTheSameLinesAsNoJobsOption)
{
    const DemoItem items[] = {DouyinItem("7360000000000000005"), KuaishouItem("3xjob05")};
    const std::string input = items[0].link + "\n" + items[1].link + "\n";
    TempDir first{"vh-cli-out1"};
    TempDir second{"vh-cli-out2"};
    Program plain(install.program(), {"--batch", "-", "-o", first.dir()}, run.path(), input);
    ASSERT_EQ(plain.wait(), 0) << plain.err();
    const std::string plainErr = plain.err();
    const std::string plainOut = plain.out();
    Program one(install.program(), {"--batch", "-", "-o", second.dir(), "-j", "1"}, run.path(),
                input);
    ASSERT_EQ(one.wait(), 0) << one.err();
    const auto sameFolder = [&](std::string text) {
        for (std::size_t at; (at = text.find(second.dir())) != std::string::npos;)
            text.replace(at, second.dir().size(), first.dir());
        return text;
    };
    EXPECT_EQ(sameFolder(one.err()), plainErr);
    EXPECT_EQ(sameFolder(one.out()), plainOut);
}

} // namespace

namespace {

// The history never costs a link its files: a store another program holds locked for a
// while, a damaged one, or something that is no file at all.
class CommandLineHistory : public CommandLineBatch
{
protected:
    std::vector<std::string> errLinesWith(const Program& program, const std::string& part) const
    {
        std::vector<std::string> found;
        for (const std::string& line : linesOf(program.err()))
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // Every link done with its files, as the history had no part in it.
    void expectDoneWithFiles(const Program& program, const std::vector<DemoItem>& items) const
    {
        const std::vector<Json> lines = jsonLines(program.out());
        ASSERT_EQ(lines.size(), items.size()) << program.out();
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].link);
            EXPECT_EQ(lines[i]["status"], "done");
            EXPECT_EQ(lines[i]["failures"], Json::array());
            ASSERT_EQ(lines[i]["files"].size(), 2u) << lines[i].dump();
            for (const Json& saved : lines[i]["files"])
                EXPECT_TRUE(fs::is_regular_file(fs::u8path(saved["path"].get<std::string>())));
        }
        const std::string summary = "下载结束：完成" + std::to_string(items.size()) +
                                    "个链接，失败0个链接，保存" + std::to_string(2 * items.size()) +
                                    "个文件";
        EXPECT_NE(program.err().find(summary), std::string::npos) << program.err();
        // SQLite's own words are not the program's.
        for (const char* english : {"database is locked", "file is not a database",
                                    "unable to open database file", "disk I/O error"}) {
            EXPECT_EQ(program.err().find(english), std::string::npos) << program.err();
            EXPECT_EQ(program.out().find(english), std::string::npos) << program.out();
        }
    }

    std::optional<history::HistoryRow> FindHistoryRowOf(const std::string& link) const
    {
        return FindHistoryRow(db(), link);
    }

    const DemoItem first = XiaohongshuItem("65770a1b000000003c01");
    const DemoItem second = KuaishouItem("3xdemo02");
};

// Held by another program until the first link is told: that link is done with its files,
// and its row is written after the second link, once the store answers again.
TEST_F(CommandLineHistory, ARowTheLockedStoreRefusedIsWrittenOnceItIsFree)
{
    EnsureHistoryTable(db());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string file =
        run.write("links.txt", first.link + "\n" + second.link + "\n").string();
    Program program(install.program(), {"--batch", file, "--json", "-o", output.dir()}, run.path());

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (linesOf(program.out()).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    ASSERT_EQ(program.wait(), 0) << program.err();
    expectDoneWithFiles(program, {first, second});
    EXPECT_EQ(errLinesWith(program, "历史记录不可用：文件正被其他程序占用（" + db() + "）").size(),
              1u)
        << program.err();
    EXPECT_TRUE(errLinesWith(program, "历史记录未能写入").empty()) << program.err();
    EXPECT_TRUE(FindHistoryRowOf(first.link));
    EXPECT_TRUE(FindHistoryRowOf(second.link));
}

// A store that can never be used: one line says why, the links are done with their files,
// and the rows that could not be written are told at the end. The store stays as it was.
TEST_F(CommandLineHistory, AnUnusableStoreNeverStopsTheBatch)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"damaged", [](const fs::path& f) { std::ofstream(f) << std::string(4096, 'x'); },
         "文件已损坏"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); },
         "这是一个文件夹，不是文件"},
        {"a FIFO", [](const fs::path& f) { mkfifo(f.c_str(), 0600); }, "这不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(db(), ec);
        c.make(db());
        const auto kind = fs::status(db()).type();
        TempDir out{"vh-cli-out"};
        const std::string file =
            run.write("links.txt", first.link + "\n" + second.link + "\n").string();
        // The skip rule reads the history too.
        Program program(install.program(),
                        {"--batch", file, "--json", "--skip-done", "-o", out.dir()}, run.path());
        ASSERT_EQ(program.wait(), 0) << program.err();
        expectDoneWithFiles(program, {first, second});
        EXPECT_EQ(errLinesWith(program, "历史记录不可用：").size(), 1u) << program.err();
        EXPECT_EQ(
            errLinesWith(program, std::string("历史记录不可用：") + c.reason + "（" + db() + "）")
                .size(),
            1u)
            << program.err();
        const std::vector<std::string> told = errLinesWith(program, "历史记录未能写入：");
        ASSERT_EQ(told.size(), 2u) << program.err();
        EXPECT_NE(told[0].find("历史记录未能写入：" + first.link), std::string::npos);
        EXPECT_NE(told[1].find("历史记录未能写入：" + second.link), std::string::npos);
        EXPECT_EQ(fs::status(db()).type(), kind);
    }
    std::error_code ec;
    fs::remove_all(db(), ec);
}

// The history records a title without its single quotes; the skip rule still finds the item
// it names, in a folder named after the title, and the second run saves no " (2)" copy.
TEST_F(CommandLineHistory, ATitleWithAQuoteIsSkippedLikeAnyOther)
{
    const DemoItem quoted = KuaishouItem("3xquote01");
    // The page's own script names the page; every name it gives gets a quote.
    sites->setPageScript("short-video/" + quoted.id,
                         "(function () {"
                         "  var title = Object.getOwnPropertyDescriptor(Document.prototype, "
                         "'title');"
                         "  Object.defineProperty(document, 'title', {"
                         "    get: function () { return title.get.call(this); },"
                         "    set: function (v) { title.set.call(this, \"It's\" + v); }"
                         "  });"
                         "})();");
    const std::string name = "It's" + quoted.fileBase;
    const std::string config = run.write("my.ini", "[Conf]\r\nisddfolder=1\r\n").string();
    const std::string file = run.write("links.txt", quoted.link + "\n").string();
    const Words args = {"--batch", file,          "--config", config,
                        "--json",  "--skip-done", "-o",       output.dir()};

    Program once(install.program(), args, run.path());
    ASSERT_EQ(once.wait(), 0) << once.err();
    ASSERT_EQ(jsonLines(once.out()).at(0)["title"], name) << once.out();
    const fs::path folder = output.path() / fs::u8path(name);
    EXPECT_TRUE(fs::is_regular_file(folder / fs::u8path(name + ".mp4")));
    const auto row = FindHistoryRowOf(quoted.link);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Its" + quoted.fileBase); // the history's format stays

    TempDir again{"vh-cli-again"};
    Program twice(install.program(), args, again.path());
    ASSERT_EQ(twice.wait(), 0) << twice.err();
    EXPECT_EQ(jsonLines(twice.out()).at(0)["status"], "skipped") << twice.out();
    EXPECT_EQ(filesBelow(output.path()).size(), 2u); // the video and the cover, once
}

} // namespace
