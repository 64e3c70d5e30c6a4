// The CPU time (user + system, of the whole process) that a wait costs while nothing happens:
// delays and delaysUntil with a condition that never holds, next to a bare nested event loop
// ended by a single-shot timer, the least a wait in the event loop can cost. Rounds in turns,
// the median of each (the machine may be busy). Goal: at most twice the reference.
//
//   wait_bench [rounds (3)] [milliseconds per wait (4000)]

#include "session/waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double cpuMillis()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto millis = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

double cpuOf(const std::function<void()>& op)
{
    const double start = cpuMillis();
    op();
    return cpuMillis() - start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
    const int ms = std::max(1, argc > 2 ? std::atoi(argv[2]) : 4000);

    const std::vector<std::pair<const char*, std::function<void()>>> waits = {
        {"delays", [ms] { delays(ms); }},
        {"delaysUntil, condition never holds", [ms] { delaysUntil(ms, [] { return false; }); }},
        {"QEventLoop + single-shot QTimer (ref.)",
         [ms] {
             QEventLoop loop;
             QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
             loop.exec();
         }},
    };
    std::vector<std::vector<double>> cpu(waits.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < waits.size(); ++i)
            cpu[i].push_back(cpuOf(waits[i].second));

    const double reference = median(cpu.back());
    std::printf("CPU time of a %d ms wait with nothing happening, median of %d rounds\n", ms,
                rounds);
    std::printf("    %-40s %10s %10s\n", "", "CPU ms", "x ref.");
    for (std::size_t i = 0; i < waits.size(); ++i) {
        const double m = median(cpu[i]);
        std::printf("    %-40s %10.2f %10.1f\n", waits[i].first, m,
                    reference > 0 ? m / reference : 0.0);
    }
    bool met = true;
    for (std::size_t i = 0; i + 1 < waits.size(); ++i)
        met = met && median(cpu[i]) <= 2 * reference;
    std::printf("    goal (at most 2x the reference): %s\n", met ? "met" : "not met");
    return 0;
}
