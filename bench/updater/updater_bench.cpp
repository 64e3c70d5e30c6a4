// The updater's memory over one large listed file, printed beside its idle memory and beside
// `curl -o` of the same file: the real `update` program in a temporary installation, with its
// list from a loopback service, "一键升级" pressed as the user presses it (xdotool), and its
// peak resident memory (VmHWM of /proc/<pid>/status) once it has installed the file and
// started the downloader. Two files of the same size: data, and a program (the built updater
// padded with zeros, so that its version is read from a large file).
//
// usage: updater_bench <update> [megabytes]

#include "support/installation.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/update_list_fixture.h"
#include "timed_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A line of /proc/<pid>/status in KiB ("VmHWM:").
long statusKiB(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

std::string output(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The file the service offers: `bytes` long, `head` first and zeros or a pattern after it.
void writeBody(const fs::path& file, std::size_t bytes, const std::string& head)
{
    std::ofstream out(file, std::ios::binary);
    out << head;
    const std::string block(1 << 20, head.empty() ? 'd' : '\0');
    for (std::size_t left = bytes - head.size(); left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The list's one file and its signature, served from the disk in pieces.
class Service
{
public:
    Service(const fs::path& body, const std::string& name, const std::string& version)
        : m_server(makeHttpServer()), m_body(body)
    {
        const std::string list = testsupport::UpdateListAnswer(
            {{"body.bin", name, version, 0, 0, std::to_string(fs::file_size(body))}});
        m_server->server().Get("/api/index.php",
                               [this, list](const httplib::Request&, httplib::Response& res) {
                                   m_listAsked = true;
                                   res.set_content(list, "application/json");
                               });
        m_server->server().Get("/static/body.bin.sig",
                               [this](const httplib::Request&, httplib::Response& res) {
                                   std::ifstream in(m_body.string() + ".sig");
                                   res.set_content(std::string(std::istreambuf_iterator<char>(in),
                                                               std::istreambuf_iterator<char>()),
                                                   "text/plain");
                               });
        m_server->server().Get(
            "/static/body.bin", [this](const httplib::Request&, httplib::Response& res) {
                m_bodyAsked = true;
                auto in = std::make_shared<std::ifstream>(m_body, std::ios::binary);
                res.set_content_provider(
                    fs::file_size(m_body), "application/octet-stream",
                    [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        std::string chunk(std::min<std::size_t>(length, 256 * 1024), '\0');
                        in->seekg(static_cast<std::streamoff>(offset));
                        in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                        return in->gcount() > 0 &&
                               sink.write(chunk.data(), static_cast<std::size_t>(in->gcount()));
                    });
            });
    }
    std::string url() const { return m_server->url(""); }
    bool listAsked() const { return m_listAsked; }
    bool bodyAsked() const { return m_bodyAsked; }

private:
    std::unique_ptr<LoopbackServer> m_server;
    fs::path m_body;
    std::atomic<bool> m_listAsked{false};
    std::atomic<bool> m_bodyAsked{false};
};

struct Figures
{
    double idleMb = 0;
    double peakMb = 0;
    double seconds = 0;
    bool installed = false;
};

// Presses "一键升级" at its place in the updater's window.
bool pressUpgrade(pid_t pid)
{
    const std::string window =
        output("xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
               " --name 在线升级程序 2>/dev/null | head -n 1");
    if (window.empty())
        return false;
    return std::system(("xdotool mousemove --window " + window.substr(0, window.size() - 1) +
                        " 476 307 click 1")
                           .c_str()) == 0;
}

Figures upgradeOnce(const fs::path& updater, const fs::path& body, const std::string& name,
                    const std::string& version, const std::string& publisherKey)
{
    Service service(body, name, version);
    const testsupport::TempDir app("vh-bench-updater-app");
    testsupport::makeInstallation(app.path(), {"update"},
                                  {.serviceIni = "[Service]\r\nServiceBaseUrl=" + service.url() +
                                                 "\r\nUpdateFilesBaseUrl=" + service.url() +
                                                 "\r\nPublisherKey=" + publisherKey + "\r\n",
                                   .from = updater.parent_path()});
    testsupport::WriteStartRecorder(app.file("vidharbor"), app.file("started.txt"));

    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("QT_QPA_PLATFORM");
        if (chdir(app.path().c_str()) == 0)
            execl(app.file("update").c_str(), "update", static_cast<char*>(nullptr));
        _exit(127);
    }
    Figures f;
    if (waitFor([&] { return service.listAsked(); }, std::chrono::seconds(30))) {
        // The list is in and the window idle.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        f.idleMb = statusKiB(pid, "VmHWM:") / 1024.0;
        for (int press = 0; press < 10 && !service.bodyAsked(); ++press) {
            pressUpgrade(pid);
            waitFor([&] { return service.bodyAsked(); }, std::chrono::seconds(3));
        }
        const auto start = Clock::now();
        if (waitFor([&] { return fs::exists(app.file("started.txt")); },
                    std::chrono::seconds(600))) {
            f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            f.peakMb = statusKiB(pid, "VmHWM:") / 1024.0;
        }
    }
    std::error_code ec;
    f.installed = fs::file_size(app.file(name), ec) == fs::file_size(body);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return f;
}

// `curl -o` of the same file: its peak memory (wait4) and seconds.
Figures curlOnce(const fs::path& body, const fs::path& target)
{
    Service service(body, "body.bin", "1");
    const bench::RunFigures run = bench::runProcess(
        {"/usr/bin/curl", "-s", "-o", target.string(), service.url() + "/static/body.bin"});
    Figures f;
    f.seconds = run.seconds;
    f.peakMb = run.peakKb / 1024.0;
    std::error_code ec;
    f.installed = fs::file_size(target, ec) == fs::file_size(body);
    fs::remove(target, ec);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: updater_bench <update> [megabytes]\n");
        return 2;
    }
    const fs::path updater = fs::absolute(argv[1]);
    const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    const std::size_t bytes = megabytes << 20;
    const testsupport::TempDir work("vh-bench-updater");
    const std::string sign = std::string(VH_SOURCE_DIR) + "/tools/sign";
    const std::string keyLine = output(sign + " keygen " + quoted(work.dir() + "keys"));
    if (keyLine.rfind("PublisherKey=", 0) != 0) {
        std::fprintf(stderr, "updater_bench: tools/sign keygen failed\n");
        return 1;
    }
    const std::string key = keyLine.substr(13, keyLine.find('\n') - 13);
    const fs::path body = work.file("body.bin");

    std::printf("updater: one listed file of %zu MB from a loopback service, \"一键升级\" to the "
                "downloader's start (goal: peak within 16 MB of idle)\n",
                megabytes);
    std::printf("    %-38s %9s %9s %12s %9s\n", "", "idle MB", "peak MB", "peak - idle", "seconds");
    struct Variant
    {
        const char* what;
        std::string head;
        const char* name;
        const char* version;
    };
    std::ifstream program(updater, std::ios::binary);
    const Variant variants[] = {
        {"update, a data file", "", "big.dat", "1"},
        {"update, a program (its version read)",
         std::string(std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>()),
         "tool", "1.0.0.0"},
    };
    int failures = 0;
    for (const Variant& v : variants) {
        writeBody(body, bytes, v.head);
        output(sign + " sign " + quoted(work.dir() + "keys/publisher.key") + " " +
               quoted(body.string()) + " " + v.name + " " + v.version);
        const Figures f = upgradeOnce(updater, body, v.name, v.version, key);
        failures += !f.installed;
        std::printf("    %-38s %9.1f %9.1f %+12.1f %9.2f%s\n", v.what, f.idleMb, f.peakMb,
                    f.peakMb - f.idleMb, f.seconds, f.installed ? "" : "  (not installed!)");
    }
    const Figures c = curlOnce(body, work.file("curl.bin"));
    std::printf("    %-38s %9s %9.1f %12s %9.2f%s\n", "curl -o (reference)", "-", c.peakMb, "-",
                c.seconds, c.installed ? "" : "  (incomplete!)");
    return failures == 0 ? 0 : 1;
}
