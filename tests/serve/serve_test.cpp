// The built program's service, `vidharbor serve`, in a temporary installation with the real
// browser mapped onto the demo sites: tasks through the HTTP API and their files, a restart in
// the middle of a task, a cancel, the token on an address other than loopback, and the bodies
// it refuses.

#include "browser/browser_launch.h"
#include "browser/chromium_browser.h"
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
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Json = nlohmann::json;
using Words = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// A running service and a client of its API on 127.0.0.1.
class Service
{
public:
    Service(const fs::path& program, const Words& args, const fs::path& folder)
        : m_program(program, args, folder)
    {
        const std::regex started("服务已启动：http://[^:]+:([0-9]+)/");
        std::smatch match;
        waitUntil(
            [&] {
                const std::string err = m_program.err();
                if (!std::regex_search(err, match, started))
                    return false;
                m_port = std::stoi(match[1]);
                return true;
            },
            std::chrono::seconds(60));
    }

    Program& program() { return m_program; }
    int port() const { return m_port; }
    httplib::Client client(const httplib::Headers& headers = {}) const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_default_headers(headers);
        client.set_read_timeout(30, 0);
        return client;
    }
    // POST /api/tasks; the task's id, or empty when refused.
    std::string add(const Json& body) const
    {
        const auto res = client().Post("/api/tasks", body.dump(), "application/json");
        if (!res || res->status != 201)
            return {};
        return Json::parse(res->body).value("id", std::string());
    }
    Json task(const std::string& id) const
    {
        const auto res = client().Get("/api/tasks/" + id);
        return res && res->status == 200 ? Json::parse(res->body) : Json();
    }
    // Waits until the task has the status (180 s at most); the task as last read.
    Json waitForStatus(const std::string& id, const std::string& status) const
    {
        Json last;
        waitUntil(
            [&] {
                last = task(id);
                return last.value("status", "") == status;
            },
            std::chrono::seconds(180));
        return last;
    }
    // Ends the service as a termination does; its exit code.
    int stop()
    {
        kill(m_program.pid(), SIGTERM);
        return m_program.wait(std::chrono::seconds(60));
    }

private:
    Program m_program;
    int m_port = 0;
};

class ServeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (TestBrowser().empty())
            GTEST_SKIP() << "no Chromium-family browser installed";
        setenv("VIDHARBOR_BROWSER", TestBrowser().c_str(), 1);
        setenv("VIDHARBOR_BROWSER_ARGS", offlineBrowserArgs().c_str(), 1);
    }
    void TearDown() override
    {
        setenv("VIDHARBOR_BROWSER_ARGS", offlineBrowserArgs().c_str(), 1);
        unsetenv("VIDHARBOR_CA_FILE");
    }
    void useDemoSites()
    {
        sites = std::make_unique<DemoSites>(certs.path());
        setenv("VIDHARBOR_BROWSER_ARGS", sites->browserArgs().c_str(), 1);
        setenv("VIDHARBOR_CA_FILE", sites->caFile().c_str(), 1);
    }
    std::unique_ptr<Service> start(Words args = {})
    {
        Words all = {"serve", "--listen", "127.0.0.1:0", "-o", output.dir()};
        all.insert(all.end(), args.begin(), args.end());
        auto service = std::make_unique<Service>(install.program(), all, run.path());
        EXPECT_NE(service->port(), 0) << service->program().err();
        return service;
    }
    int pageRequests(const DemoItem& item) const
    {
        int count = 0;
        for (const auto& e : sites->events())
            count += e.what.rfind("page www.douyin.com/video/" + item.id, 0) == 0 ||
                     e.what.rfind("page www.kuaishou.com/short-video/" + item.id, 0) == 0;
        return count;
    }

    TempDir certs{"vh-serve-certs"};
    std::unique_ptr<DemoSites> sites;
    Installation install{"vh-serve-app"}; // with the offline service.ini
    TempDir run{"vh-serve-run"};
    TempDir output{"vh-serve-out"};
};

// Each item of a finished task as the command line's JSON line tells it: its files are where
// it says, below the task's output folder, with the sizes it names.
void expectSavedUnder(const Json& item, const fs::path& folder)
{
    EXPECT_EQ(item["status"], "done") << item.dump();
    EXPECT_EQ(item["failures"], Json::array());
    ASSERT_FALSE(item["files"].empty()) << item.dump();
    for (const Json& file : item["files"]) {
        const fs::path path = fs::u8path(file["path"].get<std::string>());
        EXPECT_EQ(path.parent_path(), folder.lexically_normal()) << file.dump();
        ASSERT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::file_size(path), file["bytes"].get<std::uintmax_t>());
    }
}

TEST_F(ServeTest, ATaskAddedThroughTheApiIsDoneWithItsFilesWhereItSays)
{
    useDemoSites();
    auto service = start();
    ASSERT_NE(service->port(), 0);

    // The events of the task as they come.
    std::string events;
    std::mutex eventsLock;
    std::atomic<bool> done{false};
    std::thread listener([&] {
        httplib::Client client = service->client();
        client.Get("/api/events", [&](const char* data, size_t size) {
            std::lock_guard<std::mutex> guard(eventsLock);
            events.append(data, size);
            return !done;
        });
    });

    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(eventsLock);
            return !events.empty();
        },
        std::chrono::seconds(10)));
    const DemoItem items[] = {DouyinItem("7301000000000000002"), KuaishouItem("3xdemo02")};
    const std::string id =
        service->add({{"links", "看看这个作品 " + items[0].link + " 复制此链接\n" + items[1].link},
                      {"options", {{"output", "mine/videos"}, {"no-cover", true}}}});
    ASSERT_FALSE(id.empty());
    const Json task = service->waitForStatus(id, "done");
    ASSERT_EQ(task.value("status", ""), "done") << task.dump();
    EXPECT_EQ(task["options"], Json({{"output", "mine/videos"}, {"no-cover", true}}));
    ASSERT_EQ(task["items"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Json& item = task["items"][i];
        EXPECT_EQ(item["link"], items[i].link);
        EXPECT_EQ(item["site"], items[i].site);
        expectSavedUnder(item, output.path() / "mine" / "videos");
        for (const Json& file : item["files"])
            EXPECT_NE(file["kind"], "cover");
    }
    EXPECT_EQ(task["finished"], 2);
    EXPECT_EQ(task["failed"], 0);

    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(eventsLock);
            return events.find("\"status\":\"done\"") != std::string::npos;
        },
        std::chrono::seconds(10)));
    done = true;
    EXPECT_EQ(service->stop(), 128 + SIGTERM);
    listener.join();
    std::lock_guard<std::mutex> guard(eventsLock);
    for (const std::string& event :
         {"event: task\ndata: {\"id\":\"" + id + "\",\"status\":\"queued\"}\n\n",
          "event: task\ndata: {\"id\":\"" + id + "\",\"status\":\"running\"}\n\n",
          "event: task\ndata: {\"id\":\"" + id + "\",\"status\":\"done\"}\n\n"})
        EXPECT_NE(events.find(event), std::string::npos) << event << " in " << events;
    EXPECT_NE(events.find("event: item\ndata: {\"id\":\"" + id + "\",\"position\":2,\"item\":{"),
              std::string::npos)
        << events;
}

// Tasks come newest first, a page at a time; a link of no supported site fails the task
// without a page load.
TEST_F(ServeTest, TasksAreListedNewestFirstAPageAtATime)
{
    auto service = start();
    ASSERT_NE(service->port(), 0);
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(service->add({{"links", "https://example.invalid/" + std::to_string(i)}}));
    for (const std::string& id : ids) {
        const Json task = service->waitForStatus(id, "failed");
        ASSERT_EQ(task.value("status", ""), "failed") << task.dump();
        EXPECT_EQ(task["items"][0]["failures"], Json::array({"不支持的网站地址"}));
    }
    const auto first = service->client().Get("/api/tasks?size=2");
    ASSERT_TRUE(first);
    const Json page1 = Json::parse(first->body);
    EXPECT_EQ(page1["total"], 3);
    ASSERT_EQ(page1["tasks"].size(), 2u);
    EXPECT_EQ(page1["tasks"][0]["id"], ids[2]);
    EXPECT_EQ(page1["tasks"][1]["id"], ids[1]);
    const Json page2 = Json::parse(service->client().Get("/api/tasks?size=2&page=2")->body);
    ASSERT_EQ(page2["tasks"].size(), 1u);
    EXPECT_EQ(page2["tasks"][0]["id"], ids[0]);
    for (const char* bad : {"/api/tasks?size=0", "/api/tasks?size=101", "/api/tasks?page=x"})
        EXPECT_EQ(service->client().Get(bad)->status, 400) << bad;
    EXPECT_EQ(service->client().Get("/api/tasks/999")->status, 404);
    EXPECT_EQ(service->client().Delete("/api/tasks/" + ids[0])->status, 409);
}

// A service that ends in the middle of a task (killed, or asked to end) takes it up at its
// next start from the item it cut short: the item done before is neither run nor lost.
TEST_F(ServeTest, ARestartInTheMiddleOfATaskResumesIt)
{
    useDemoSites();
    struct Case
    {
        int signal;
        int exitCode;
        std::vector<DemoItem> items;
    };
    const Case cases[] = {
        {SIGKILL,
         1000 + SIGKILL,
         {DouyinItem("7301000000000000003"), KuaishouItem("3xdemo03"),
          DouyinItem("7301000000000000004")}},
        {SIGTERM,
         128 + SIGTERM,
         {DouyinItem("7301000000000000008"), KuaishouItem("3xdemo05"),
          DouyinItem("7301000000000000009")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::vector<DemoItem>& items = c.items;
        const std::string slowPage = "short-video/" + items[1].id;
        sites->setPageDelay(slowPage, std::chrono::seconds(20));
        std::string id;
        {
            auto service = start();
            ASSERT_NE(service->port(), 0);
            id = service->add(
                {{"links", items[0].link + "\n" + items[1].link + "\n" + items[2].link}});
            ASSERT_FALSE(id.empty());
            ASSERT_TRUE(waitUntil(
                [&] {
                    const Json task = service->task(id);
                    return task.value("finished", 0) == 1 &&
                           task["items"][1].value("status", "") == "running";
                },
                std::chrono::seconds(120)))
                << service->task(id).dump();
            ASSERT_TRUE(
                waitUntil([&] { return pageRequests(items[1]) == 1; }, std::chrono::seconds(30)));
            kill(service->program().pid(), c.signal);
            EXPECT_EQ(service->program().wait(std::chrono::seconds(30)), c.exitCode);
        }
        sites->setPageDelay(slowPage, std::chrono::milliseconds(0));
        auto service = start();
        ASSERT_NE(service->port(), 0);
        const Json task = service->waitForStatus(id, "done");
        ASSERT_EQ(task.value("status", ""), "done") << task.dump();
        for (const Json& item : task["items"])
            expectSavedUnder(item, output.path());
        EXPECT_EQ(pageRequests(items[0]), 1);
        EXPECT_EQ(pageRequests(items[1]), 2);
        EXPECT_EQ(pageRequests(items[2]), 1);
        EXPECT_EQ(service->stop(), 128 + SIGTERM);
    }
}

// A running task ends at once when it is cancelled, a waiting one never runs, and the service
// goes on with the next task.
TEST_F(ServeTest, ACancelEndsARunningOrWaitingTask)
{
    useDemoSites();
    const DemoItem slow = DouyinItem("7301000000000000005");
    const DemoItem waiting = DouyinItem("7301000000000000006");
    const DemoItem next = KuaishouItem("3xdemo04");
    sites->setPageDelay("video/" + slow.id, std::chrono::seconds(60));
    auto service = start();
    ASSERT_NE(service->port(), 0);
    const std::string running = service->add({{"links", slow.link + "\n" + waiting.link}});
    const std::string queued = service->add({{"links", waiting.link}});
    ASSERT_TRUE(waitUntil([&] { return pageRequests(slow) == 1; }, std::chrono::seconds(60)));

    const auto cancelQueued = service->client().Delete("/api/tasks/" + queued);
    ASSERT_TRUE(cancelQueued);
    EXPECT_EQ(cancelQueued->status, 200);
    const auto cancelled = Clock::now();
    EXPECT_EQ(service->client().Delete("/api/tasks/" + running)->status, 200);
    const Json task = service->waitForStatus(running, "cancelled");
    EXPECT_EQ(task.value("status", ""), "cancelled") << task.dump();
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(20));
    EXPECT_EQ(task["items"][0]["status"], "cancelled");
    EXPECT_EQ(task["items"][1]["status"], "cancelled");
    EXPECT_EQ(service->task(queued)["status"], "cancelled");
    EXPECT_EQ(service->client().Delete("/api/tasks/" + queued)->status, 409);

    const std::string after = service->add({{"links", next.link}});
    const Json done = service->waitForStatus(after, "done");
    ASSERT_EQ(done.value("status", ""), "done") << done.dump();
    expectSavedUnder(done["items"][0], output.path());
    EXPECT_EQ(pageRequests(waiting), 0);
}

// With -j the service runs a task's links at once, and a cancel ends every one that runs.
TEST_F(ServeTest, ATasksLinksRunAtOnceWithJobsAndACancelEndsThemAll)
{
    useDemoSites();
    const std::vector<DemoItem> slow = {DouyinItem("7350000000000000003"), KuaishouItem("3xpwin02"),
                                        XiaohongshuItem("6600a1b2000000003c71")};
    sites->setPageDelay("video/" + slow[0].id, std::chrono::seconds(60));
    sites->setPageDelay("short-video/" + slow[1].id, std::chrono::seconds(60));
    sites->setPageDelay("explore/" + slow[2].id, std::chrono::seconds(60));
    auto service = start({"-j", "3"});
    ASSERT_NE(service->port(), 0);
    const std::string id =
        service->add({{"links", slow[0].link + "\n" + slow[1].link + "\n" + slow[2].link}});
    const auto asked = [&] {
        int pages = 0;
        for (const DemoItem& item : slow)
            for (const auto& e : sites->events())
                if (e.what.rfind("page ", 0) == 0 && e.what.find(item.id) != std::string::npos) {
                    ++pages;
                    break;
                }
        return pages;
    };
    ASSERT_TRUE(waitUntil([&] { return asked() == 3; }, std::chrono::seconds(60)))
        << service->program().err();

    const auto cancelled = Clock::now();
    EXPECT_EQ(service->client().Delete("/api/tasks/" + id)->status, 200);
    const Json task = service->waitForStatus(id, "cancelled");
    EXPECT_EQ(task.value("status", ""), "cancelled") << task.dump();
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(10));
    for (const Json& item : task["items"])
        EXPECT_EQ(item["status"], "cancelled") << item.dump();

    const DemoItem next = DouyinItem("7350000000000000004");
    const std::string after = service->add({{"links", next.link}});
    const Json done = service->waitForStatus(after, "done");
    ASSERT_EQ(done.value("status", ""), "done") << done.dump();
    expectSavedUnder(done["items"][0], output.path());
}

// On an address other than loopback every request needs the token: as a Bearer token, or as
// the password of HTTP Basic, which a browser asks for. (The service listens on every address
// here, and the test reaches it through loopback.) The token is written nowhere.
TEST_F(ServeTest, ANonLoopbackAddressRefusesRequestsWithoutTheToken)
{
    const std::string token = "s3cret-token-for-the-test";
    const fs::path tokenFile = run.write("token.txt", token + "\n");
    auto service = std::make_unique<Service>(install.program(),
                                             Words{"serve", "--listen", "0.0.0.0:0", "--token-file",
                                                   tokenFile.string(), "-o", output.dir()},
                                             run.path());
    ASSERT_NE(service->port(), 0) << service->program().err();
    struct Case
    {
        std::string authorization;
        int status;
    };
    const auto basic = [](const std::string& password) {
        return httplib::make_basic_authentication_header("anyone", password).second;
    };
    const Case cases[] = {
        {"", 401},
        {"Bearer wrong", 401},
        {"Bearer " + token + "x", 401},
        {basic("wrong"), 401},
        {"Bearer " + token, 200},
        {basic(token), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization);
        httplib::Headers headers;
        if (!c.authorization.empty())
            headers.emplace("Authorization", c.authorization);
        for (const char* path : {"/", "/api/tasks", "/api/tasks/1", "/nowhere"}) {
            SCOPED_TRACE(path);
            const auto res = service->client(headers).Get(path);
            ASSERT_TRUE(res);
            if (c.status == 401) {
                EXPECT_EQ(res->status, 401);
                EXPECT_EQ(res->get_header_value("WWW-Authenticate").rfind("Basic ", 0), 0u);
            } else {
                EXPECT_NE(res->status, 401);
            }
        }
        const auto added = service->client(headers).Post(
            "/api/tasks", Json({{"links", "https://example.invalid/1"}}).dump(),
            "application/json");
        ASSERT_TRUE(added);
        EXPECT_EQ(added->status, c.status == 200 ? 201 : 401);
    }
    EXPECT_EQ(service->stop(), 128 + SIGTERM);
    EXPECT_EQ(service->program().err().find(token), std::string::npos);
    EXPECT_EQ(service->program().out().find(token), std::string::npos);
}

// Without a token the service answers only requests addressed to a loopback name, and a task
// only with a JSON body: another site a browser shows reaches it neither by a name of its own
// nor with a form.
TEST_F(ServeTest, WithoutATokenOnlyLoopbackNamesAndJsonBodiesAreTaken)
{
    auto service = start();
    ASSERT_NE(service->port(), 0);
    const std::string port = std::to_string(service->port());
    for (const auto& [host, status] :
         std::vector<std::pair<std::string, int>>{{"127.0.0.1:" + port, 200},
                                                  {"localhost:" + port, 200},
                                                  {"[::1]:" + port, 200},
                                                  {"attacker.example:" + port, 403},
                                                  {"127.0.0.1.attacker.example", 403}}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(service->client({{"Host", host}}).Get("/api/tasks")->status, status);
    }
    const std::string body = Json({{"links", "https://example.invalid/1"}}).dump();
    EXPECT_EQ(service->client().Post("/api/tasks", body, "text/plain")->status, 415);
    EXPECT_EQ(service->client()
                  .Post("/api/tasks", "links=https://example.invalid/1",
                        "application/x-www-form-urlencoded")
                  ->status,
              415);
}

// Sends a request's head and `bodyBytes` of its body on a socket of its own and returns what
// came back until the service closed the connection.
std::string rawPost(int port, std::size_t bodyBytes, std::size_t announced)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string head = "POST /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: " +
                             std::to_string(announced) + "\r\n\r\n";
    const std::string data = head + std::string(bodyBytes, ' ');
    for (std::size_t sent = 0; sent < data.size();) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.find("\r\n\r\n") != std::string::npos && answer.find("}") != std::string::npos)
            break;
    }
    close(fd);
    return answer;
}

// Bodies past the limits (1 MiB, 10 000 links) get 413, bodies that cannot be read and
// options the service does not know 400, each with its reason; the limits themselves are
// taken. A body far past the limit is cut off while it arrives.
TEST_F(ServeTest, OversizedAndMalformedBodiesAreRefusedWithTheirReason)
{
    auto service = start();
    ASSERT_NE(service->port(), 0);
    fs::create_directories(output.path() / "inside");
    fs::create_symlink(run.path(), output.path() / "outside");
    const std::string link = "https://example.invalid/1";
    std::string tenThousand, oneMore;
    for (int i = 0; i < 10000; ++i)
        tenThousand += "https://example.invalid/" + std::to_string(i) + "\n";
    oneMore = tenThousand + link;
    const std::string exactMiB = [&] {
        std::string body = Json({{"links", link}}).dump();
        body.insert(1, std::string(1024 * 1024 - body.size(), ' '));
        return body;
    }();
    struct Case
    {
        std::string name;
        std::string body;
        int status;
        std::string reason; // the error's text, or its beginning
    };
    const Case cases[] = {
        {"not JSON", "{\"links\": ", 400, "JSON 无法解析"},
        {"no object", "[\"" + link + "\"]", 400, "请求需要是 JSON 对象"},
        {"no links", "{}", 400, "缺少 links"},
        {"links of no text", Json({{"links", {link}}}).dump(), 400, "links 需要是文字"},
        {"nothing to run", Json({{"links", "no link here"}}).dump(), 400, "请输入最少一个地址下载"},
        {"unknown field", Json({{"links", link}, {"priority", 1}}).dump(), 400,
         "未知字段：priority"},
        {"unknown option", Json({{"links", link}, {"options", {{"fast", true}}}}).dump(), 400,
         "未知选项：fast"},
        {"a flag of no boolean", Json({{"links", link}, {"options", {{"no-audio", "yes"}}}}).dump(),
         400, "选项 no-audio 需要 true 或 false"},
        {"another quality", Json({{"links", link}, {"options", {{"quality", "4k"}}}}).dump(), 400,
         "选项 quality 需要 best 或 compatible"},
        {"a negative limit", Json({{"links", link}, {"options", {{"limit", -1}}}}).dump(), 400,
         "选项 limit 需要不小于 0 的整数（0 为不限）"},
        {"a day that is none",
         Json({{"links", link}, {"options", {{"since", "2024-13-01"}}}}).dump(), 400,
         "选项 since 需要 YYYY-MM-DD 格式的日期"},
        {"a list's limit and day",
         Json({{"links", link}, {"options", {{"limit", 5}, {"since", "2024-05-01"}}}}).dump(), 201,
         ""},
        {"a folder above the root",
         Json({{"links", link}, {"options", {{"output", "inside/../.."}}}}).dump(), 400,
         "保存目录不在服务的保存目录之内：inside/../.."},
        {"an absolute folder", Json({{"links", link}, {"options", {{"output", "/tmp"}}}}).dump(),
         400, "保存目录不在服务的保存目录之内：/tmp"},
        {"a link out of the root",
         Json({{"links", link}, {"options", {{"output", "outside/videos"}}}}).dump(), 400,
         "保存目录不在服务的保存目录之内"},
        {"10 001 links", Json({{"links", oneMore}}).dump(), 413, "输入过大"},
        {"1 MiB and a byte", exactMiB + " ", 413, "输入过大"},
        {"10 000 links", Json({{"links", tenThousand}}).dump(), 201, ""},
        {"exactly 1 MiB", exactMiB, 201, ""},
        {"a folder inside the root",
         Json({{"links", link}, {"options", {{"output", "inside/./new"}}}}).dump(), 201, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = service->client().Post("/api/tasks", c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (!c.reason.empty()) {
            EXPECT_EQ(Json::parse(res->body)["error"].get<std::string>().rfind(c.reason, 0), 0u)
                << res->body;
        }
    }
    // Three times the limit is not read to its end.
    const std::string answer = rawPost(service->port(), 2 * 1024 * 1024, 3 * 1024 * 1024);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("{\"error\":\"输入过大\"}"), std::string::npos);
    // The service still answers.
    EXPECT_EQ(service->client().Get("/api/tasks")->status, 200);
}

// The page in the real browser: a share text typed into its box and started is shown done,
// with its title, as the events come; what it shows is never taken as markup.
TEST_F(ServeTest, ThePageStartsASharedLinkAndShowsItDone)
{
    useDemoSites();
    auto service = start();
    ASSERT_NE(service->port(), 0);

    TempDir profile("vh-serve-page");
    TChromium page;
    std::mutex lock;
    std::condition_variable changed;
    bool created = false;
    std::string source;
    page.OnAfterCreated = [&] {
        std::lock_guard<std::mutex> guard(lock);
        created = true;
        changed.notify_all();
    };
    browser::LaunchOptions launch;
    launch.appDir = profile.dir();
    launch.extraArgs = offlineBrowserArgs();
    launch.noSandbox = browser::runningAsRoot();
    ASSERT_TRUE(page.CreateBrowser(TestBrowser(), browser::browserArguments(launch)));
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return created; }));
    }
    const auto pageShows = [&](const std::string& text) {
        return waitUntil(
            [&] {
                std::unique_lock<std::mutex> guard(lock);
                source.clear();
                guard.unlock();
                page.GetSourceHTML([&](std::string html) {
                    std::lock_guard<std::mutex> inner(lock);
                    source = std::move(html);
                    changed.notify_all();
                });
                guard.lock();
                changed.wait_for(guard, std::chrono::seconds(5), [&] { return !source.empty(); });
                return source.find(text) != std::string::npos;
            },
            std::chrono::seconds(90));
    };
    page.LoadURL("http://127.0.0.1:" + std::to_string(service->port()) + "/");
    ASSERT_TRUE(pageShows("开始下载")) << source;

    // What the page shows is text: a link of markup shows as the characters it is made of.
    const std::string markup = "https://example.invalid/<b>bold</b>";
    ASSERT_FALSE(service->add({{"links", markup}}).empty());
    EXPECT_TRUE(pageShows("https://example.invalid/&lt;b&gt;bold&lt;/b&gt;")) << source;
    EXPECT_EQ(source.find("<b>"), std::string::npos) << source;

    const DemoItem item = DouyinItem("7301000000000000007");
    // A headless page has no focus of its own to type into; each step is let through the
    // page's input before the next.
    const auto step = [&](const std::string& method, const Json& params) {
        page.SendPageCommand(method, params);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    step("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    step("Runtime.evaluate", {{"expression", "document.getElementById('links').focus()"}});
    step("Input.insertText", {{"text", "复制打开抖音，看看 " + item.link + " 作品"}});
    // What was typed is in the box (shown in the message line until the start clears it).
    step("Runtime.evaluate", {{"expression", "document.getElementById('message').textContent ="
                                             " document.getElementById('links').value"}});
    ASSERT_TRUE(pageShows(item.link)) << source;
    step("Runtime.evaluate", {{"expression", "document.getElementById('start').click()"}});
    EXPECT_TRUE(pageShows("<span class=\"status done\">完成</span>")) << source;
    EXPECT_NE(source.find(item.fileBase), std::string::npos) << source;
    const Json list = Json::parse(service->client().Get("/api/tasks")->body);
    ASSERT_EQ(list["tasks"].size(), 2u);
    const Json task = service->task(list["tasks"][0]["id"]);
    ASSERT_EQ(task["items"].size(), 1u);
    EXPECT_EQ(task["items"][0]["link"], item.link);
    expectSavedUnder(task["items"][0], output.path());
    page.CloseBrowser(true);
}

// A service that cannot start says why and ends with the command line's exit code for bad
// usage.
TEST_F(ServeTest, AServiceThatCannotStartSaysWhy)
{
    const fs::path empty = run.write("empty.txt", "\n");
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"serve", "--listen", "0.0.0.0:0"},
         "vidharbor: 监听非本机地址需要 --token-file：0.0.0.0:0\n"},
        {{"serve", "--listen", "somewhere"}, "vidharbor: --listen 需要 地址:端口"},
        {{"serve", "--listen", "127.0.0.1:70000"}, "vidharbor: --listen 需要 地址:端口"},
        {{"serve", "--token-file", (run.path() / "none.txt").string()},
         "vidharbor: 无法读取令牌文件："},
        {{"serve", "--token-file", empty.string()}, "vidharbor: 令牌文件为空："},
        {{"serve", "--json"}, "vidharbor: serve 不接受 --json\n"},
        {{"serve", "--batch", "links.txt"}, "vidharbor: serve 不接受 --batch\n"},
        {{"serve", "extra"}, "vidharbor: 多余的参数：extra\n"},
        {{"--listen", "127.0.0.1:1"}, "vidharbor: --listen 只用于 serve\n"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args.back());
        Program program(install.program(), args, run.path());
        EXPECT_EQ(program.wait(std::chrono::seconds(30)), 2);
        EXPECT_NE(program.err().find(reason), std::string::npos) << program.err();
    }
}

} // namespace
