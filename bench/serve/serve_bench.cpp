// The service against the command line: 50 links of two demo sites (Douyin and Kuaishou in
// turn) whose pages each take 1.5 s before their first byte, once as one task posted to
// `vidharbor serve --jobs N` (from its start until the task is done and the service has ended
// after a termination) and once as `vidharbor --batch FILE --jobs N` (from its start to its
// end), in turns, each run into a fresh folder and with a fresh task queue. Medians of the
// wall time and the ratio of the service to the command line (goal: at most 1.05×).
//
// usage: serve_bench [rounds] [jobs]   (3 rounds and 3 links at once by default)

#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/program.h"
#include "support/temp_dir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kLinks = 50;
constexpr auto kPageDelay = std::chrono::milliseconds(1500);
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr auto kLimit = std::chrono::minutes(10);

struct Figures
{
    double seconds = 0;
    bool allSaved = false;
};

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Figures runBatch(const Installation& install, const std::string& links, const std::string& jobs)
{
    TempDir output{"vh-serve-bench-out"};
    const auto start = Clock::now();
    Program batch(install.program(), {"--batch", links, "-o", output.dir(), "--jobs", jobs},
                  output.path());
    const int code = batch.wait(std::chrono::duration_cast<std::chrono::seconds>(kLimit));
    return {since(start), code == 0};
}

// The port the service names on its first line, or 0 once it has ended or the limit passed.
int servicePort(const Program& service, Clock::time_point end)
{
    const std::regex started("服务已启动：http://[^:]+:([0-9]+)/");
    std::smatch match;
    while (Clock::now() < end) {
        const std::string err = service.err();
        if (std::regex_search(err, match, started))
            return std::stoi(match[1]);
        std::this_thread::sleep_for(kPoll);
    }
    return 0;
}

Figures runService(const Installation& install, const std::string& text, const std::string& jobs)
{
    TempDir output{"vh-serve-bench-out"};
    std::error_code ec;
    for (const char* name : {"tasks.db", "tasks.db-wal", "tasks.db-shm"})
        std::filesystem::remove(install.file(name), ec);
    const auto start = Clock::now();
    const auto end = start + kLimit;
    Program service(install.program(),
                    {"serve", "--listen", "127.0.0.1:0", "-o", output.dir(), "--jobs", jobs},
                    output.path());
    const int port = servicePort(service, end);
    if (port == 0)
        return {since(start), false};
    httplib::Client client("127.0.0.1", port);
    const Json body = {{"links", text}};
    const auto added = client.Post("/api/tasks", body.dump(), "application/json");
    if (!added || added->status != 201)
        return {since(start), false};
    const std::string id = Json::parse(added->body).value("id", std::string());
    std::string status;
    while (Clock::now() < end && status != "done" && status != "failed") {
        std::this_thread::sleep_for(kPoll);
        if (const auto res = client.Get("/api/tasks/" + id); res && res->status == 200)
            status = Json::parse(res->body).value("status", std::string());
    }
    kill(service.pid(), SIGTERM);
    const int code = service.wait(std::chrono::seconds(60));
    return {since(start), status == "done" && code == 128 + SIGTERM};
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
    const std::string jobs = argc > 2 ? argv[2] : "3";
    if (TestBrowser().empty()) {
        std::fprintf(stderr, "serve_bench: no Chromium-family browser installed\n");
        return 2;
    }
    TempDir certs{"vh-serve-bench-certs"};
    DemoSites sites(certs.path());
    setenv("VIDHARBOR_BROWSER", TestBrowser().c_str(), 1);
    setenv("VIDHARBOR_BROWSER_ARGS", sites.browserArgs().c_str(), 1);
    setenv("VIDHARBOR_CA_FILE", sites.caFile().c_str(), 1);
    Installation install{"vh-serve-bench-app"};
    TempDir inputs{"vh-serve-bench-in"};

    std::string text;
    for (int i = 1; i <= kLinks; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", (i + 1) / 2);
        const std::string n = number;
        const DemoItem item =
            i % 2 == 1 ? DouyinItem("73900000000000000" + n) : KuaishouItem("3xbnch" + n);
        sites.setPageDelay(DemoPagePath(item), kPageDelay);
        text += item.link + "\n";
    }
    const std::string links = inputs.write("links.txt", text).string();

    std::vector<double> wall[2];
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            const Figures f =
                k == 0 ? runBatch(install, links, jobs) : runService(install, text, jobs);
            failed += !f.allSaved;
            wall[k].push_back(f.seconds);
        }
    }
    const double batch = median(wall[0]);
    const double service = median(wall[1]);
    std::printf("%d links of 2 sites, pages 1.5 s, --jobs %s, medians of %d runs each\n", kLinks,
                jobs.c_str(), rounds);
    std::printf("    %-26s %9s %8s\n", "", "wall s", "vs batch");
    std::printf("    %-26s %9.2f %8.2f\n", "--batch FILE (ref)", batch, 1.0);
    std::printf("    %-26s %9.2f %8.2f\n", "serve, one task of 50", service, service / batch);
    std::printf("    goal: serve <= 1.05\n");
    if (failed > 0)
        std::printf("runs that did not save every link: %d\n", failed);
    return failed > 0 ? 2 : 0;
}
