// Links at once on the command line: `vidharbor --batch FILE --jobs N` over 48 links of three
// demo sites whose pages each take 1.5 s before their first byte, for N = 1 (the reference)
// and N = 3, in turns, each run into a fresh folder. Medians of the wall time and of the CPU
// time of the program with its browser (their reaped children included), and the ratios to
// N = 1 (goals: wall ≤ 0.45×, CPU ≤ 1.3×).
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

constexpr int kLinksPerSite = 16;
constexpr auto kPageDelay = std::chrono::milliseconds(1500);

struct Figures
{
    double seconds = 0;
    double cpu = 0;
    int exitCode = -1;
};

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
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Figures f;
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
    for (int i = 1; i <= kLinksPerSite; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", i);
        const DemoItem items[] = {DouyinItem("73310000000000000" + std::string(number)),
                                  KuaishouItem("3xjobb" + std::string(number)),
                                  XiaohongshuItem("6601a1b2000000003c" + std::string(number))};
        sites.setPageDelay("video/" + items[0].id, kPageDelay);
        sites.setPageDelay("short-video/" + items[1].id, kPageDelay);
        sites.setPageDelay("explore/" + items[2].id, kPageDelay);
        for (const DemoItem& item : items)
            text += item.link + "\n";
    }
    const std::string links = inputs.write("links.txt", text).string();

    std::vector<double> wall[2];
    std::vector<double> cpu[2];
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const Figures f = runOnce(install, links, k == 0 ? 1 : 3);
            failed += f.exitCode != 0;
            wall[k].push_back(f.seconds);
            cpu[k].push_back(f.cpu);
        }
    }
    const double wall1 = median(wall[0]);
    const double cpu1 = median(cpu[0]);
    std::printf("%d links of 3 sites, pages 1.5 s, medians of %d runs each\n", 3 * kLinksPerSite,
                rounds);
    std::printf("    %-14s %10s %10s %10s %10s\n", "", "wall s", "vs -j 1", "CPU s", "vs -j 1");
    std::printf("    %-14s %10.2f %10.2f %10.2f %10.2f\n", "--jobs 1 (ref)", wall1, 1.0, cpu1, 1.0);
    std::printf("    %-14s %10.2f %10.2f %10.2f %10.2f   goals: <= 0.45, <= 1.3\n", "--jobs 3",
                median(wall[1]), median(wall[1]) / wall1, median(cpu[1]), median(cpu[1]) / cpu1);
    if (failed > 0)
        std::printf("runs that did not save every link: %d\n", failed);
    return failed > 0 ? 2 : 0;
}
