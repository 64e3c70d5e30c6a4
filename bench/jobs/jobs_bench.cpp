// Links at once on the command line: `vidharbor --batch FILE --jobs N` over 50 links of four
// demo sites whose pages each take 1.5 s before their first byte, for N = 1 (the reference)
// and N = 3, in turns, each run into a fresh folder. Medians of the wall time, of the CPU
// time of the program with its browser (their reaped children included) and of the browser's
// peak memory (the proportional set size of the program's child processes, sampled), and the
// ratios to N = 1 (goals: wall ≤ 0.45×, CPU ≤ 1.3×, browser memory ≤ 1.6×).
//
// usage: jobs_bench [rounds]   (3 by default)

#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kLinks = 50;
constexpr auto kPageDelay = std::chrono::milliseconds(1500);
constexpr auto kSampleEvery = std::chrono::milliseconds(250);

struct Figures
{
    double seconds = 0;
    double cpu = 0;
    double browserMb = 0; // the peak
    int exitCode = -1;
};

pid_t parentOf(const std::filesystem::path& proc)
{
    std::ifstream stat(proc / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state ppid …: the name may hold blanks and brackets.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int ppid = 0;
    std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

long pssKb(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kb = 0;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> kb;
            return kb;
        }
        rollup.ignore(1 << 16, '\n');
    }
    return 0;
}

// The memory of every process below `root` (the browser and its helpers), in MB.
double childrenMb(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        children.emplace(parentOf(entry.path()), std::stoi(name));
    }
    long kb = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) {
            kb += pssKb(it->second);
            todo.push_back(it->second);
        }
    }
    return kb / 1024.0;
}

double cpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Figures runOnce(const Installation& install, const std::string& links, int jobs)
{
    TempDir output{"vh-jobs-out"};
    const std::string count = std::to_string(jobs);
    const std::string folder = output.dir();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        const std::string program = install.program().string();
        execl(program.c_str(), program.c_str(), "--batch", links.c_str(), "-o", folder.c_str(),
              "--jobs", count.c_str(), nullptr);
        _exit(127);
    }
    std::atomic<bool> over{false};
    double peakMb = 0;
    std::thread sampler([&] {
        while (!over) {
            peakMb = std::max(peakMb, childrenMb(pid));
            std::this_thread::sleep_for(kSampleEvery);
        }
    });
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    over = true;
    sampler.join();
    Figures f;
    f.browserMb = peakMb;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpu = cpuSeconds(usage);
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return f;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (TestBrowser().empty()) {
        std::fprintf(stderr, "jobs_bench: no Chromium-family browser installed\n");
        return 2;
    }
    TempDir certs{"vh-jobs-certs"};
    DemoSites sites(certs.path());
    setenv("VIDHARBOR_BROWSER", TestBrowser().c_str(), 1);
    setenv("VIDHARBOR_BROWSER_ARGS", sites.browserArgs().c_str(), 1);
    setenv("VIDHARBOR_CA_FILE", sites.caFile().c_str(), 1);
    Installation install{"vh-jobs-app"};
    TempDir inputs{"vh-jobs-in"};

    std::string text;
    for (int i = 1; i <= kLinks; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", i);
        const std::string n = number;
        // The four sites in turn, each item's page slow.
        const DemoItem item = i % 4 == 1   ? DouyinItem("73700000000000000" + n)
                              : i % 4 == 2 ? KuaishouItem("3xjobb" + n)
                              : i % 4 == 3 ? XiaohongshuItem("6601a1b2000000003c" + n)
                                           : BilibiliItem("BV1jobsbnc" + n);
        sites.setPageDelay(DemoPagePath(item), kPageDelay);
        text += item.link + "\n";
    }
    const std::string links = inputs.write("links.txt", text).string();

    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    std::vector<double> memory[2];
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const Figures f = runOnce(install, links, k == 0 ? 1 : 3);
            failed += f.exitCode != 0;
            wall[k].push_back(f.seconds);
            cpu[k].push_back(f.cpu);
            memory[k].push_back(f.browserMb);
        }
    }
    const double wall1 = median(wall[0]);
    const double cpu1 = median(cpu[0]);
    const double memory1 = median(memory[0]);
    std::printf("%d links of 4 sites, pages 1.5 s, medians of %d runs each\n", kLinks, rounds);
    std::printf("    %-14s %9s %8s %9s %8s %11s %8s\n", "", "wall s", "vs -j 1", "CPU s", "vs -j 1",
                "browser MB", "vs -j 1");
    std::printf("    %-14s %9.2f %8.2f %9.2f %8.2f %11.0f %8.2f\n", "--jobs 1 (ref)", wall1, 1.0,
                cpu1, 1.0, memory1, 1.0);
    std::printf("    %-14s %9.2f %8.2f %9.2f %8.2f %11.0f %8.2f\n", "--jobs 3", median(wall[1]),
                median(wall[1]) / wall1, median(cpu[1]), median(cpu[1]) / cpu1, median(memory[1]),
                median(memory[1]) / memory1);
    std::printf("    goals: wall <= 0.45, CPU <= 1.3, browser memory <= 1.6 (peak PSS)\n");
    if (failed > 0)
        std::printf("runs that did not save every link: %d\n", failed);
    return failed > 0 ? 2 : 0;
}
