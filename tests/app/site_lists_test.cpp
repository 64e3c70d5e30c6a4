// The lists of Xiaohongshu, Kuaishou and Bilibili through the built program's command line,
// with the real browser mapped onto the demo sites: each list page is listed from its own
// answers (and state) as the program makes it load more, and every item is opened and saved
// as an item link into the list's folder, with a result line that names the list.

#include "history/history_store.h"
#include "support/browser_rig.h"
#include "support/demo_lists.h"
#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/offline_appdir.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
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

struct ProgramRun
{
    int exitCode = -1; // -1: it did not end in time
    std::vector<Json> lines;
    std::string err;
};

// The program run to its end, its result lines read from its standard output.
ProgramRun runProgram(const fs::path& program, const Words& args, const fs::path& folder)
{
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (started && std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (started && run.exitCode == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            run.lines.push_back(Json::parse(line));
    run.err = readFile(err);
    return run;
}

class SiteLists : public testing::Test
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

    ProgramRun runList(const std::string& list, const Words& extra = {})
    {
        const std::string file = work.write("links.txt", list + "\n").string();
        Words args{"--batch", file, "--json", "--interval", "0", "-o", output.dir()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(install.program(), args, work.path());
    }
    int asked(const std::string& what) const
    {
        int count = 0;
        for (const auto& e : sites->events())
            count += e.what.find(what) != std::string::npos;
        return count;
    }
    // The items' lines, then the list's own: every item saved into the list's folder, its
    // video the one the demo serves.
    void expectSaved(const ProgramRun& run, const std::string& list,
                     const std::vector<DemoItem>& items, const std::string& folderName)
    {
        ASSERT_EQ(run.lines.size(), items.size() + 1) << run.err;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Json& line = run.lines[i];
            SCOPED_TRACE(items[i].id);
            EXPECT_EQ(line["link"], items[i].link);
            EXPECT_EQ(line["list"], list);
            EXPECT_EQ(line["status"], "done") << line.dump();
            EXPECT_EQ(line["title"], items[i].fileBase);
            EXPECT_EQ(line["folder"], output.dir() + folderName + "/");
        }
        EXPECT_EQ(run.lines.back()["link"], list);
        EXPECT_EQ(run.lines.back()["status"], "done");
        EXPECT_EQ(CountHistory(install.dir() + "history.db", ""), static_cast<int>(items.size()));
    }
    // The saved file of `kind` of a result line holds what the demo serves as `name` (with
    // no name: something).
    void expectFile(const Json& line, const std::string& kind, const std::string& name) const
    {
        for (const Json& file : line["files"])
            if (file["kind"] == kind) {
                const std::string bytes = readFile(fs::u8path(file["path"].get<std::string>()));
                if (name.empty())
                    EXPECT_FALSE(bytes.empty()) << file.dump();
                else
                    EXPECT_TRUE(bytes == sites->mediaBytes(name)) << file.dump();
                return;
            }
        ADD_FAILURE() << "no " << kind << " in " << line.dump();
    }

    TempDir certs{"vh-lists-certs"};
    std::unique_ptr<DemoSites> sites;
    Installation install{"vh-lists-app"};
    TempDir work{"vh-lists-run"};
    TempDir output{"vh-lists-out"};
};

std::vector<DemoItem> itemsOf(const std::vector<std::string>& ids,
                              DemoItem (*item)(const std::string&))
{
    std::vector<DemoItem> items;
    for (const std::string& id : ids)
        items.push_back(item(id));
    return items;
}

// The profile's first notes come from its state, the rest from the answer it asks as the wheel
// turns; each note opens with the token its list gave. The tokens are the session's: a second
// run with --skip-done, whose tokens differ, passes over every note saved before.
TEST_F(SiteLists, AXiaohongshuProfileSavesEveryNoteOpenedWithItsToken)
{
    const std::string list =
        std::string("https://www.xiaohongshu.com/user/profile/") + kDemoXhsUserId;
    const std::vector<DemoItem> notes = itemsOf(DemoXhsNotes(), XiaohongshuItem);
    const ProgramRun first = runList(list, {"--skip-done"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    expectSaved(first, list, notes, kDemoXhsCreatorName);
    for (std::size_t i = 0; i < notes.size(); ++i)
        expectFile(first.lines[i], "video", XiaohongshuVideoName(notes[i].id));
    EXPECT_EQ(asked("/api/sns/web/v1/user_posted"), 1);
    EXPECT_EQ(asked("/explore/6601"), static_cast<int>(notes.size()));
    EXPECT_EQ(asked("xsec_token=AB"), static_cast<int>(notes.size()));

    const int media = asked("media-begin");
    const ProgramRun second = runList(list, {"--skip-done"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    ASSERT_EQ(second.lines.size(), notes.size() + 1) << second.err;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(second.lines[i]["status"], "skipped") << second.lines[i].dump();
        EXPECT_EQ(second.lines[i]["list"], list);
    }
    EXPECT_EQ(asked("media-begin"), media);
}

// The profile's GraphQL answers, the second asked at a turn of the wheel; --since takes the
// photos of that day or later from their timestamps; a profile whose second answer the site
// declines keeps what was listed and fails with the refusal.
TEST_F(SiteLists, AKuaishouProfileIsListedFromItsAnswers)
{
    const std::string list = std::string("https://www.kuaishou.com/profile/") + kDemoKuaishouUserId;
    const std::vector<DemoItem> photos = itemsOf(DemoKuaishouPhotos(), KuaishouItem);
    const ProgramRun all = runList(list);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    expectSaved(all, list, photos, kDemoKuaishouCreatorName);
    for (std::size_t i = 0; i < photos.size(); ++i)
        expectFile(all.lines[i], "video", KuaishouVideoName(photos[i].id));
    EXPECT_EQ(asked("/graphql"), kDemoKuaishouPages);

    fs::remove_all(fs::u8path(output.dir()));
    const ProgramRun recent = runList(list, {"--since", "2024-06-02"});
    ASSERT_EQ(recent.exitCode, 0) << recent.err;
    ASSERT_EQ(recent.lines.size(), 3u) << recent.err;
    EXPECT_EQ(recent.lines[0]["link"], photos[0].link);
    EXPECT_EQ(recent.lines[1]["link"], photos[1].link);

    const std::string refusing =
        std::string("https://www.kuaishou.com/profile/") + kDemoKuaishouRefusingUserId;
    const ProgramRun refused = runList(refusing);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    ASSERT_EQ(refused.lines.size(), DemoKuaishouPage(1).size() + 1) << refused.err;
    EXPECT_EQ(refused.lines[0]["status"], "done");
    EXPECT_EQ(refused.lines.back()["status"], "failed");
    EXPECT_EQ(refused.lines.back()["failures"], Json::array({"列表获取被网站限制，已获取2个作品"}));
}

// A space's uploads over its two pages: the program clicks the pager's "下一页" as a person
// would (the page takes no script's click), and every video is saved into the uploader's
// folder. A collection of the space goes the same way into its own folder; in its episodes'
// order (the oldest first) --since passes over the older ones and reads it to its end.
TEST_F(SiteLists, ABilibiliSpaceAndCollectionFollowTheirPager)
{
    const std::string list = std::string("https://space.bilibili.com/") + kDemoSpaceMid + "/video";
    const std::vector<DemoItem> videos = itemsOf(DemoSpaceVideos(), BilibiliItem);
    const ProgramRun run = runList(list);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectSaved(run, list, videos, kDemoSpaceName);
    for (std::size_t i = 0; i < videos.size(); ++i)
        expectFile(run.lines[i], "video", ""); // its two streams joined
    EXPECT_EQ(asked("/x/space/wbi/arc/search"), kDemoSpacePages);
    EXPECT_EQ(asked("&pn=2"), 1);

    const std::string collection = std::string("https://space.bilibili.com/") + kDemoSpaceMid +
                                   "/lists/" + kDemoCollectionId + "?type=season";
    const std::vector<DemoItem> episodes = itemsOf(DemoCollectionVideos(), BilibiliItem);
    const ProgramRun recent = runList(collection, {"--since", "2024-06-02"});
    ASSERT_EQ(recent.exitCode, 0) << recent.err;
    ASSERT_EQ(recent.lines.size(), 3u) << recent.err;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(recent.lines[i]["link"], episodes[i + 1].link);
        EXPECT_EQ(recent.lines[i]["folder"], output.dir() + kDemoCollectionName + "/");
    }
    EXPECT_EQ(recent.lines.back()["status"], "done");
    EXPECT_EQ(asked("seasons_archives_list"), 2);
}

} // namespace
