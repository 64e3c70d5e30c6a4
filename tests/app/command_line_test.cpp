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
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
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

// One start of the program: its standard streams go to files in `folder`.
class Program
{
public:
    Program(const fs::path& program, const Words& args, const fs::path& folder,
            const std::string& input = {})
        : m_out(folder / "stdout.txt"), m_err(folder / "stderr.txt")
    {
        const fs::path in = folder / "stdin.txt";
        std::ofstream(in, std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }
    // The exit code; 1000 + the signal for a program a signal ended (a shell would show
    // 128 + the signal), -1 for one that did not end in time.
    int wait(std::chrono::seconds limit = std::chrono::seconds(180))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }

private:
    fs::path m_out;
    fs::path m_err;
    pid_t m_pid = 0;
    bool m_ended = false;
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
        {{"--batch"}, "Missing value after '--batch'"},
        {{"-o", run.dir()}, "缺少 --batch FILE|-"},
        {{"--batch", links, "--interval", "soon"}, "--interval 需要不小于 0 的整数秒数：soon"},
        {{"--batch", links, "--interval", "-3"}, "--interval 需要"},
        {{"--batch", links, "extra.txt"}, "多余的参数：extra.txt"},
        {{"--batch", links, "--fast"}, "Unknown option 'fast'"},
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

TEST_F(CommandLineUsage, HelpAndVersionOnTheStandardOutput)
{
    Program help(install.program(), {"--help"}, run.path());
    EXPECT_EQ(help.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(help.out().rfind("用法：vidharbor --batch FILE|- [选项]\n", 0), 0u) << help.out();
    for (const char* option : {"--output DIR", "--config FILE", "--no-audio", "--no-cover",
                               "--skip-done", "--interval SECONDS", "--json", "--version"})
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
    // Share texts as the apps copy them are cleaned to their links.
    const std::string file =
        run.write("links.txt", "看看这个作品 " + items[0].link + " 复制此链接\r\n" + items[1].link +
                                   "\r\n" + items[2].link + "\r\n\r\n" + items[3].link + "\r\n")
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

} // namespace
