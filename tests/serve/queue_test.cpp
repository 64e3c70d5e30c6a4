// The built program's workers on a shared Redis queue that the test starts on loopback:
// `vidharbor serve --queue` hands its tasks' items to two `vidharbor worker` processes with the
// real browser on the demo sites; every item is done and its result added once, also when a
// worker is killed in the middle of an item.

#include "serve/redis_queue.h"
#include "support/browser_rig.h"
#include "support/demo_sites.h"
#include "support/installation.h"
#include "support/offline_appdir.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Json = nlohmann::json;
using Words = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    close(s);
    return ntohs(address.sin_port);
}

fs::path redisServer()
{
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/usr/sbin"})
        if (fs::exists(fs::path(folder) / "redis-server"))
            return fs::path(folder) / "redis-server";
    return {};
}

class QueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (TestBrowser().empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        // tools/setup installs it: a missing one is a fault of the machine, not a skip.
        const fs::path server = redisServer();
        ASSERT_FALSE(server.empty()) << "redis-server is not installed (tools/setup installs it)";
        const int port = freePort();
        redis = std::make_unique<Program>(server,
                                          Words{"--port", std::to_string(port), "--bind",
                                                "127.0.0.1", "--save", "", "--appendonly", "no",
                                                "--dir", redisDir.dir()},
                                          redisDir.path());
        std::string error;
        address =
            *serve::parseRedisAddress("redis://127.0.0.1:" + std::to_string(port) + "/0", error);
        ASSERT_TRUE(waitUntil(
            [&] {
                try {
                    queue = std::make_unique<serve::RedisQueue>(address);
                    return true;
                } catch (const serve::RedisError&) {
                    return false;
                }
            },
            std::chrono::seconds(20)))
            << redis->out() << redis->err();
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

    // The service on the queue; its port once it listens.
    int startService()
    {
        service = std::make_unique<Program>(
            install.program(),
            Words{"serve", "--listen", "127.0.0.1:0", "-o", output.dir(), "--queue", address.text},
            serviceDir.path());
        const std::regex started("服务已启动：http://[^:]+:([0-9]+)/");
        std::smatch match;
        int port = 0;
        waitUntil(
            [&] {
                const std::string err = service->err();
                if (!std::regex_search(err, match, started))
                    return false;
                port = std::stoi(match[1]);
                return true;
            },
            std::chrono::seconds(60));
        return port;
    }
    std::unique_ptr<Program> startWorker(const fs::path& folder, const Words& more = {})
    {
        Words args = {"worker", "--queue", address.text, "-o", output.dir()};
        args.insert(args.end(), more.begin(), more.end());
        fs::create_directories(folder);
        auto worker = std::make_unique<Program>(install.program(), args, folder);
        EXPECT_TRUE(
            waitUntil([&] { return worker->err().find("工作进程已启动") != std::string::npos; },
                      std::chrono::seconds(60)))
            << worker->err();
        return worker;
    }
    static std::string workerName(const Program& worker)
    {
        const std::regex started("工作进程已启动：([^，]+)，");
        std::smatch match;
        const std::string err = worker.err();
        return std::regex_search(err, match, started) ? match[1].str() : std::string();
    }
    Json task(int port, const std::string& id) const
    {
        httplib::Client client("127.0.0.1", port);
        const auto res = client.Get("/api/tasks/" + id);
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    }
    std::string add(int port, const std::vector<DemoItem>& items) const
    {
        std::string links;
        for (const DemoItem& item : items)
            links += item.link + "\n";
        httplib::Client client("127.0.0.1", port);
        const auto res =
            client.Post("/api/tasks", Json({{"links", links}}).dump(), "application/json");
        return res && res->status == 201 ? Json::parse(res->body).value("id", "") : "";
    }
    Json waitForDone(int port, const std::string& id) const
    {
        Json last;
        waitUntil(
            [&] {
                last = task(port, id);
                return last.value("status", "") == "done";
            },
            std::chrono::seconds(240));
        return last;
    }
    int pageRequests(const DemoItem& item) const
    {
        int count = 0;
        for (const auto& e : sites->events())
            count += e.what.rfind("page www.douyin.com/video/" + item.id, 0) == 0 ||
                     e.what.rfind("page www.kuaishou.com/short-video/" + item.id, 0) == 0;
        return count;
    }
    // Each result of the stream by its position, for the task.
    std::multimap<int, serve::QueueResult> results(const std::string& id) const
    {
        std::multimap<int, serve::QueueResult> found;
        for (const serve::QueueResult& r : queue->results("0", 1000))
            if (std::to_string(r.task) == id)
                found.emplace(r.position, r);
        return found;
    }

    TempDir certs{"vh-queue-certs"};
    TempDir redisDir{"vh-queue-redis"};
    TempDir serviceDir{"vh-queue-serve"};
    TempDir workersDir{"vh-queue-workers"};
    TempDir output{"vh-queue-out"};
    Installation install{"vh-queue-app"};
    std::unique_ptr<DemoSites> sites;
    std::unique_ptr<Program> redis;
    serve::RedisAddress address;
    std::unique_ptr<serve::RedisQueue> queue;
    std::unique_ptr<Program> service;
};

void expectDone(const Json& item, const fs::path& folder)
{
    EXPECT_EQ(item["status"], "done") << item.dump();
    ASSERT_FALSE(item["files"].empty()) << item.dump();
    for (const Json& file : item["files"]) {
        const fs::path path = fs::u8path(file["path"].get<std::string>());
        EXPECT_EQ(path.parent_path(), folder.lexically_normal()) << file.dump();
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::file_size(path), file["bytes"].get<std::uintmax_t>());
    }
}

// Twenty items shared by two workers (one of them on two links at once): each is done and its
// result added once. One item takes longer than the time after which a worker takes over
// another's item: its worker keeps it.
TEST_F(QueueTest, TwoWorkersDoTwentyItemsEachOnce)
{
    const int port = startService();
    ASSERT_NE(port, 0) << service->err();
    std::vector<DemoItem> items;
    for (int i = 1; i <= 10; ++i) {
        items.push_back(
            DouyinItem("73800000000000000" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
        items.push_back(
            KuaishouItem("3xwork" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
    }
    const DemoItem& slow = items[4];
    sites->setPageDelay("video/" + slow.id, std::chrono::seconds(5));
    auto first = startWorker(workersDir.path() / "1", {"--claim-after", "2"});
    auto second = startWorker(workersDir.path() / "2", {"--claim-after", "2", "-j", "2"});
    const std::string id = add(port, items);
    ASSERT_FALSE(id.empty()) << service->err();

    const Json done = waitForDone(port, id);
    ASSERT_EQ(done.value("status", ""), "done") << done.dump() << first->err() << second->err();
    ASSERT_EQ(done["items"].size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(done["items"][i]["link"], items[i].link);
        expectDone(done["items"][i], output.path());
    }
    const auto byPosition = results(id);
    EXPECT_EQ(byPosition.size(), items.size());
    std::set<std::string> workers;
    for (int position = 1; position <= static_cast<int>(items.size()); ++position) {
        EXPECT_EQ(byPosition.count(position), 1u) << position;
        if (const auto found = byPosition.find(position); found != byPosition.end())
            workers.insert(found->second.worker);
    }
    EXPECT_EQ(workers, (std::set<std::string>{workerName(*first), workerName(*second)}));
    EXPECT_EQ(pageRequests(slow), 1);
    EXPECT_EQ(queue->pendingCount(), 0);
    for (Program* worker : {first.get(), second.get()}) {
        kill(worker->pid(), SIGTERM);
        EXPECT_EQ(worker->wait(std::chrono::seconds(60)), 128 + SIGTERM);
    }
}

// A worker killed in the middle of an item leaves it pending: the other worker takes it over
// once it has been left alone long enough, and nothing is lost or added twice.
TEST_F(QueueTest, TheItemOfAKilledWorkerIsDoneByAnother)
{
    const int port = startService();
    ASSERT_NE(port, 0) << service->err();
    const std::vector<DemoItem> items = {DouyinItem("7380000000000000021"),
                                         KuaishouItem("3xwork21")};
    sites->setPageDelay("video/" + items[0].id, std::chrono::seconds(60));
    auto killed = startWorker(workersDir.path() / "killed");
    const std::string id = add(port, items);
    ASSERT_FALSE(id.empty()) << service->err();
    ASSERT_TRUE(waitUntil([&] { return pageRequests(items[0]) == 1; }, std::chrono::seconds(60)))
        << killed->err();
    kill(killed->pid(), SIGKILL);
    EXPECT_EQ(killed->wait(std::chrono::seconds(30)), 1000 + SIGKILL);
    EXPECT_EQ(queue->pendingCount(), 1);
    sites->setPageDelay("video/" + items[0].id, std::chrono::milliseconds(0));

    auto other = startWorker(workersDir.path() / "other", {"--claim-after", "3"});
    const Json done = waitForDone(port, id);
    ASSERT_EQ(done.value("status", ""), "done") << done.dump() << other->err();
    for (const Json& item : done["items"])
        expectDone(item, output.path());
    const auto byPosition = results(id);
    ASSERT_EQ(byPosition.size(), 2u);
    EXPECT_EQ(byPosition.count(1), 1u);
    EXPECT_EQ(byPosition.count(2), 1u);
    EXPECT_EQ(byPosition.find(1)->second.worker, workerName(*other));
    EXPECT_EQ(pageRequests(items[0]), 2);
    EXPECT_EQ(queue->pendingCount(), 0);
    kill(other->pid(), SIGTERM);
    EXPECT_EQ(other->wait(std::chrono::seconds(60)), 128 + SIGTERM);
}

// A task cancelled before a worker took its items: the workers pass them over, and it stays
// cancelled.
TEST_F(QueueTest, ACancelledTasksItemsAreNotRun)
{
    const int port = startService();
    ASSERT_NE(port, 0) << service->err();
    const std::vector<DemoItem> cancelled = {DouyinItem("7380000000000000031"),
                                             KuaishouItem("3xwork31")};
    const std::string id = add(port, cancelled);
    ASSERT_FALSE(id.empty()) << service->err();
    ASSERT_TRUE(waitUntil([&] { return task(port, id).value("status", "") == "running"; },
                          std::chrono::seconds(30)));
    httplib::Client client("127.0.0.1", port);
    const auto cancel = client.Delete("/api/tasks/" + id);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->status, 200);

    auto worker = startWorker(workersDir.path() / "1");
    const DemoItem next = DouyinItem("7380000000000000032");
    const std::string after = add(port, {next});
    const Json done = waitForDone(port, after);
    ASSERT_EQ(done.value("status", ""), "done") << done.dump() << worker->err();
    EXPECT_EQ(task(port, id).value("status", ""), "cancelled");
    for (const DemoItem& item : cancelled)
        EXPECT_EQ(pageRequests(item), 0) << item.id;
    EXPECT_TRUE(results(id).empty());
    EXPECT_EQ(queue->pendingCount(), 0);
}

// A worker or a service whose queue address is not one, or cannot be reached, says why and ends
// with the command line's exit code for bad usage.
TEST_F(QueueTest, AQueueThatCannotBeUsedIsRefused)
{
    const std::string nowhere = "redis://127.0.0.1:" + std::to_string(freePort()) + "/0";
    const std::string reason =
        "--queue 需要 redis://主机:端口/库号，例如 redis://127.0.0.1:6379/0：";
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"worker"}, "vidharbor: worker 需要 --queue redis://主机:端口/库号\n"},
        {{"worker", "--queue", "redis://127.0.0.1:6379"}, reason + "redis://127.0.0.1:6379\n"},
        {{"worker", "--queue", "redis://127.0.0.1/0"}, reason},
        {{"worker", "--queue", "redis://127.0.0.1:0/0"}, reason},
        {{"worker", "--queue", "redis://127.0.0.1:99999/0"}, reason},
        {{"worker", "--queue", "redis://127.0.0.1:6379/zero"}, reason},
        {{"worker", "--queue", "redis://:secret@127.0.0.1:6379/0"}, reason},
        {{"worker", "--queue", "redis://127.0.0.1:6379/0?x=1"}, reason},
        {{"worker", "--queue", "rediss://127.0.0.1:6379/0"}, reason},
        {{"worker", "--queue", "redis://[127.0.0.1]:6379/0"}, reason},
        {{"serve", "--queue", "http://127.0.0.1:6379/0"}, reason},
        {{"worker", "--queue", address.text, "--claim-after", "0"},
         "vidharbor: --claim-after 需要不小于 1 的整数秒数：0\n"},
        {{"worker", "--queue", address.text, "--json"}, "vidharbor: worker 不接受 --json\n"},
        {{"worker", "--queue", address.text, "--listen", "127.0.0.1:1"},
         "vidharbor: --listen 只用于 serve\n"},
        {{"serve", "--claim-after", "5"}, "vidharbor: --claim-after 只用于 worker\n"},
        {{"--queue", address.text}, "vidharbor: --queue 只用于 serve 和 worker\n"},
        {{"worker", "--queue", nowhere}, "vidharbor: 任务队列不可用："},
        {{"serve", "--listen", "127.0.0.1:0", "--queue", nowhere}, "vidharbor: 任务队列不可用："},
    };
    for (const auto& [args, expected] : cases) {
        SCOPED_TRACE(args.back());
        Program program(install.program(), args, serviceDir.path());
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 2);
        EXPECT_NE(program.err().find(expected), std::string::npos) << program.err();
    }
}

} // namespace
