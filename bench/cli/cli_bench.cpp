// Figures for the command line's input, each from a run of the built `vidharbor --batch` in a
// temporary installation whose browser is a stand-in that ends at once, so that a run ends
// right after its input was read (exit code 2, "浏览器无法启动"):
//  - peak resident memory (VmHWM, from wait4) for the largest inputs it takes, 16 MiB in three
//    shapes, next to a one-link input (goal: within 64 MB of it);
//  - the seconds and memory an endless input (/dev/zero) and one byte over 16 MiB take to be
//    refused with "输入过大".
//
// usage: cli_bench

#include "support/installation.h"
#include "support/temp_dir.h"
#include "timed_run.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kLimit = 16 * kMiB;
constexpr int kRounds = 3;

using bench::RunFigures;

// One run of the program with its standard streams on /dev/null; the median of kRounds.
RunFigures runProgram(const fs::path& program, const std::string& input)
{
    std::vector<RunFigures> runs;
    for (int round = 0; round < kRounds; ++round)
        runs.push_back(bench::runProcess({program.string(), "--batch", input}, true));
    std::sort(runs.begin(), runs.end(),
              [](const RunFigures& a, const RunFigures& b) { return a.peakKb < b.peakKb; });
    return runs[runs.size() / 2];
}

std::string shareLine(std::size_t n)
{
    return "1.23 复制打开抖音，看看【作品" + std::to_string(n) + "】 https://v.douyin.com/" +
           std::to_string(1000000 + n) + "/ 复制此链接";
}

// 100 000 share texts, each padded with blanks to fill 16 MiB together.
std::string manyShareTexts()
{
    constexpr std::size_t links = 100000;
    std::string text;
    text.reserve(kLimit);
    for (std::size_t n = 0; n < links; ++n) {
        std::string line = shareLine(n);
        const std::size_t room = kLimit / links - 1;
        line.resize(std::max(room, line.size()), ' ');
        text += line + "\n";
    }
    text.resize(kLimit, ' ');
    return text;
}

// One share text whose title takes all of 16 MiB, on one line.
std::string oneLongLine()
{
    std::string text = shareLine(1);
    text.resize(kLimit, 'x');
    return text;
}

// One link, then empty lines up to 16 MiB.
std::string emptyLines()
{
    std::string text = shareLine(1) + "\n";
    text.resize(kLimit, '\n');
    return text;
}

void row(const char* name, const RunFigures& f, const RunFigures& idle, bool accepted)
{
    const double over = (f.peakKb - idle.peakKb) / 1024.0;
    std::printf("    %-34s %8.2f %10.1f %+10.1f   %s\n", name, f.seconds, f.peakKb / 1024.0, over,
                f.exitCode != 2 ? "unexpected exit code!"
                : !accepted     ? "refused"
                : over <= 64.0  ? "within 64 MB"
                                : "OVER 64 MB");
}

} // namespace

int main()
{
    testsupport::Installation install("vh-cli-bench");
    const fs::path runtime =
        install.write("cef109/chromium", "#!/bin/sh\nexit 1\n"); // ends at once
    fs::permissions(runtime, fs::perms::owner_all);
    testsupport::TempDir inputs("vh-cli-bench-in");

    const RunFigures idle =
        runProgram(install.program(), inputs.write("one.txt", shareLine(1) + "\n"));
    std::printf("vidharbor --batch FILE up to the browser's start, median of %d runs (goal: the "
                "largest input within 64 MB of the one-link run)\n",
                kRounds);
    std::printf("    %-34s %8s %10s %10s\n", "", "seconds", "peak MB", "vs 1 link");
    row("1 link (reference)", idle, idle, true);
    const std::pair<const char*, std::string> accepted[] = {
        {"100 000 share texts, 16 MiB", manyShareTexts()},
        {"one 16 MiB share-text line", oneLongLine()},
        {"1 link, 16 MiB of empty lines", emptyLines()},
    };
    for (const auto& [name, text] : accepted) {
        const fs::path file = inputs.write("accepted.txt", text);
        row(name, runProgram(install.program(), file.string()), idle, true);
    }
    const fs::path over = inputs.write("over.txt", std::string(kLimit + 1, 'x'));
    row("16 MiB + 1 byte", runProgram(install.program(), over.string()), idle, false);
    row("/dev/zero", runProgram(install.program(), "/dev/zero"), idle, false);
    return 0;
}
