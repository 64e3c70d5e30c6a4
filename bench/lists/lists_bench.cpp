// A Douyin creator's list through the built `vidharbor --batch` against the demo sites: the
// endless demo creator page, cut at `--limit N`.
//  - Time, for a list of 100 posts (median of three runs): the whole run next to the listing
//    alone (start to the line that ends the listing) and the downloads alone (the time the media
//    server had at least one of the run's transfers open), and what remains per item (goal: at
//    most 0.1 s: no page per item).
//  - Memory, over a list of 1 000 posts: the program's resident memory and the browser's
//    (the private memory of all its processes) once 100 and 1 000 posts were listed and
//    once 100 and 1 000 were saved, and the program's peak (goal: flat from 100 to 1 000); and
//    how many list answers the page asked (no more than the listing took).
//
//   lists_bench [posts] [memory posts] [video KiB]

#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

// A field of /proc/<pid>/<file> in kB ("VmRSS:", "Pss:"); 0 when the process is gone.
long procKb(pid_t pid, const char* file, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + field.size());
    return 0;
}

// Every process below `root`, from the parent of each in /proc.
std::vector<pid_t> descendants(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> open{root};
    while (!open.empty()) {
        const pid_t pid = open.back();
        open.pop_back();
        const auto [begin, end] = children.equal_range(pid);
        for (auto it = begin; it != end; ++it) {
            found.push_back(it->second);
            open.push_back(it->second);
        }
    }
    return found;
}

struct Memory
{
    double programMb = 0;
    double browserMb = 0;
};

Memory memoryOf(pid_t program)
{
    Memory m;
    m.programMb = procKb(program, "status", "VmRSS:") / 1024.0;
    // Private pages only: the shared ones' proportional share moves with every other Chromium
    // on the machine.
    long browser = 0;
    for (const pid_t pid : descendants(program))
        browser += procKb(pid, "smaps_rollup", "Private_Clean:") +
                   procKb(pid, "smaps_rollup", "Private_Dirty:");
    m.browserMb = browser / 1024.0;
    return m;
}

struct Run
{
    double whole = 0;
    double listing = 0;
    double downloads = 0;
    int saved = 0;
    int outOfOrder = 0; // posts that were not the next of the list
    int exitCode = -1;
    std::string lastLine; // the list's own result line
    std::vector<std::string> failedLines;
    double peakMb = 0;        // the program's own (VmHWM, last read before it ended)
    double browserPeakMb = 0; // the browser's, sampled every half second
    int answers = 0;          // list answers the page asked during the whole run
    // Memory once this many posts were listed (by the list answers served) and saved.
    std::map<int, Memory> listed;
    std::map<int, Memory> savedAt;
};

// The seconds during which at least one media transfer of the run was open, from the media
// server's begin and end events after `since`.
double downloadSeconds(const std::vector<DemoSites::Event>& events, double since)
{
    std::map<std::string, double> begun;
    std::vector<std::pair<double, double>> spans;
    for (const auto& e : events) {
        if (e.seconds < since)
            continue;
        if (e.what.rfind("media-begin ", 0) == 0)
            begun[e.what.substr(12)] = e.seconds;
        else if (e.what.rfind("media-end ", 0) == 0 && begun.count(e.what.substr(10)))
            spans.emplace_back(begun[e.what.substr(10)], e.seconds);
    }
    std::sort(spans.begin(), spans.end());
    double total = 0;
    double end = -1;
    for (const auto& [from, to] : spans) {
        if (from > end) {
            total += to - from;
            end = to;
        } else if (to > end) {
            total += to - end;
            end = to;
        }
    }
    return total;
}

int listAnswersSince(const std::vector<DemoSites::Event>& events, double since)
{
    int answers = 0;
    for (const auto& e : events)
        answers +=
            e.seconds >= since && e.what.find("/aweme/v1/web/aweme/post/") != std::string::npos;
    return answers;
}

double sitesNow(DemoSites& sites)
{
    sites.record("bench mark");
    return sites.events().back().seconds;
}

Run runList(DemoSites& sites, const Installation& install, const TempDir& work, int posts,
            const std::set<int>& marks)
{
    const fs::path out = work.path() / "out";
    fs::remove_all(out);
    fs::remove(install.path() / "history.db");
    const std::string list =
        std::string("https://www.douyin.com/user/") + kDemoEndlessCreatorSecUid;
    const fs::path links = work.path() / "links.txt";
    std::ofstream(links) << list << "\n";

    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    const std::string program = install.program().string();
    const std::string limit = std::to_string(posts);
    const std::string linksText = links.string();
    const std::string outText = out.string();
    std::vector<const char*> argv{program.c_str(), "--batch", linksText.c_str(), "--json", "-o",
                                  outText.c_str(), "--limit", limit.c_str(),     nullptr};
    const double since = sitesNow(sites);
    const auto start = Clock::now();
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);

    Run run;
    const auto seconds = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::string pending[2];
    bool open[2] = {true, true};
    int nextListed = 0;
    double nextSample = 0;
    std::vector<int> listedMarks(marks.begin(), marks.end());
    while (open[0] || open[1]) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        poll(fds, 2, 100);
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                open[i] = false;
                continue;
            }
            pending[i].append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending[i].find('\n')) != std::string::npos;) {
                const std::string line = pending[i].substr(0, end);
                pending[i].erase(0, end + 1);
                if (i == 1 && line.find("作品列表获取完成") != std::string::npos)
                    run.listing = seconds();
                if (i == 0)
                    run.lastLine = line;
                if (i == 0 && line.find("\"done\"") == std::string::npos &&
                    run.failedLines.size() < 3)
                    run.failedLines.push_back(line);
                if (i == 0 && line.find("\"list\"") != std::string::npos) {
                    ++run.saved;
                    // Posts are saved in the list's order: one missing is an answer lost.
                    if (line.find(DouyinItem(DemoEndlessPost(run.saved)).link) == std::string::npos)
                        ++run.outOfOrder;
                    if (marks.count(run.saved))
                        run.savedAt[run.saved] = memoryOf(pid);
                }
            }
        }
        // The listing's progress: each answer the page asked holds kDemoEndlessAnswerPosts.
        run.peakMb = std::max(run.peakMb, procKb(pid, "status", "VmHWM:") / 1024.0);
        if (!marks.empty() && seconds() >= nextSample) {
            run.browserPeakMb = std::max(run.browserPeakMb, memoryOf(pid).browserMb);
            nextSample = seconds() + 0.5;
        }
        if (nextListed < static_cast<int>(listedMarks.size()) &&
            listAnswersSince(sites.events(), since) * kDemoEndlessAnswerPosts >=
                listedMarks[nextListed]) {
            run.listed[listedMarks[nextListed]] = memoryOf(pid);
            ++nextListed;
        }
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.whole = seconds();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(outPipe[0]);
    close(errPipe[0]);
    run.downloads = downloadSeconds(sites.events(), since);
    run.answers = listAnswersSince(sites.events(), since);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int posts = argc > 1 ? std::atoi(argv[1]) : 100;
    const int memoryPosts = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int videoKb = argc > 3 ? std::atoi(argv[3]) : 256;
    if (TestBrowser().empty()) {
        std::fprintf(stderr, "lists_bench: no Chromium-family browser installed\n");
        return 2;
    }
    TempDir certs("vh-lists-bench-certs");
    TempDir work("vh-lists-bench");
    DemoSites sites(certs.path());
    // The demo's filler, which opens as a video does, made as long as asked.
    std::string video = sites.mediaBytes(DouyinVideoName(DemoEndlessPost(1)));
    video.resize(std::max(video.size(), static_cast<std::size_t>(videoKb) * 1024), '\0');
    sites.setMediaForExtension(".mp4", video);
    setenv("VIDHARBOR_BROWSER", TestBrowser().c_str(), 1);
    setenv("VIDHARBOR_BROWSER_ARGS", sites.browserArgs().c_str(), 1);
    setenv("VIDHARBOR_CA_FILE", sites.caFile().c_str(), 1);
    Installation install("vh-lists-bench-app");

    bool failed = false;
    std::vector<double> whole, listing, downloads;
    for (int round = 0; round < kRounds; ++round) {
        const Run run = runList(sites, install, work, posts, {});
        failed = failed || run.exitCode != 0 || run.saved != posts || run.outOfOrder > 0;
        whole.push_back(run.whole);
        listing.push_back(run.listing);
        downloads.push_back(run.downloads);
        std::fprintf(stderr, "run %d: exit %d, %d saved, %d out of order, %.2f s\n", round + 1,
                     run.exitCode, run.saved, run.outOfOrder, run.whole);
        for (const std::string& line : run.failedLines)
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
    const double perItem =
        (median(whole) - median(listing) - median(downloads)) / std::max(1, posts);
    std::printf("Douyin creator list of %d posts, %d KiB videos, medians of %d runs\n", posts,
                videoKb, kRounds);
    std::printf("%10s %10s %10s %12s %10s\n", "listing s", "downloads", "whole s", "per item s",
                "goal met");
    std::printf("%10.2f %10.2f %10.2f %12.3f %10s\n", median(listing), median(downloads),
                median(whole), perItem, perItem <= 0.1 ? "yes" : "no");

    if (memoryPosts > 0) {
        const Run run =
            runList(sites, install, work, memoryPosts, {100, memoryPosts / 2, memoryPosts});
        failed = failed || run.exitCode != 0 || run.saved != memoryPosts || run.outOfOrder > 0;
        std::printf(
            "\nMemory over a list of %d posts (MB; browser: private memory of all its processes)\n",
            memoryPosts);
        std::printf("%-16s %12s %12s\n", "", "program RSS", "browser");
        for (const auto& [what, at] :
             {std::pair{"listed", &run.listed}, std::pair{"saved", &run.savedAt}})
            for (const auto& [n, m] : *at)
                std::printf("%-7s %8d %12.1f %12.1f\n", what, n, m.programMb, m.browserMb);
        std::printf("peak: program %.1f MB, browser %.1f MB (sampled); listing %.1f s, whole "
                    "run %.1f s; %d posts out of order\n",
                    run.peakMb, run.browserPeakMb, run.listing, run.whole, run.outOfOrder);
        std::printf("list answers the page asked: %d (%d needed)\n", run.answers,
                    (memoryPosts + kDemoEndlessAnswerPosts - 1) / kDemoEndlessAnswerPosts);
    }
    return failed ? 1 : 0;
}
