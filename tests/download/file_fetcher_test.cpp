#include "download/file_fetcher.h"
#include "download/item_download.h"
#include "support/fetching_host.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Strings = std::vector<std::string>;

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

// What a fixture handler saw of each request.
struct Seen
{
    std::string path, version, accept, referer, userAgent, cookie;
};

class FileFetcherTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        certDir = new testsupport::TempDir("vh-fetch-certs");
        certs = testsupport::makeTestCertificates(certDir->path());
    }
    static void TearDownTestSuite() { delete certDir; }

    void SetUp() override
    {
        http = makeHttpServer();
        https = makeHttpsServer(certs.serverCertFile, certs.serverKeyFile);
        for (auto* s : {http.get(), https.get()})
            route(*s);
        options.extraCaFile = certs.caFile;
        // The tries again come at once here.
        options.retryPauses = {1ms, 1ms};
    }

    void record(const httplib::Request& req)
    {
        std::lock_guard lock(mutex);
        seen.push_back({req.path, req.version, req.get_header_value("Accept"),
                        req.get_header_value("Referer"), req.get_header_value("User-Agent"),
                        req.get_header_value("Cookie")});
    }

    // How /flaky answers one request.
    enum class Answer
    {
        Whole,     // 200 with the whole body, whatever was asked
        Cut,       // 200 announcing the whole body, half of it sent, then the connection closed
        Resume,    // 206 with the rest when Range and If-Range match, else as Whole
        Changed,   // the file is replaced by another version, then as Resume
        LongTotal, // 206 with the rest, its Content-Range naming a larger whole
        FirstHalf, // 206 with the first half, whatever was asked
        Status500,
        Status403,
        Status404,
    };

    // The answers in turn (the last one repeats), and what each request asked for.
    struct Flaky
    {
        std::vector<Answer> answers;
        std::string body;
        std::string etag = "\"v1\"";
        std::vector<std::string> ranges, ifRanges;
    };

    void answerFlaky(const httplib::Request& req, httplib::Response& res)
    {
        std::unique_lock lock(mutex);
        const std::size_t n = flaky.ranges.size();
        flaky.ranges.push_back(req.get_header_value("Range"));
        flaky.ifRanges.push_back(req.get_header_value("If-Range"));
        const Answer answer = flaky.answers.at(std::min(n, flaky.answers.size() - 1));
        if (answer == Answer::Changed) {
            flaky.body = std::string(4000, 'w') + "new";
            flaky.etag = "\"v2\"";
        }
        const std::string whole = flaky.body, etag = flaky.etag;
        lock.unlock();
        // The answers below take Range as they choose; the server's own handling is off.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_header("ETag", etag);
        const std::string range = req.get_header_value("Range");
        const std::size_t from =
            range.rfind("bytes=", 0) == 0 ? std::stoul(range.substr(6)) : whole.size();
        switch (answer) {
        case Answer::Status500:
        case Answer::Status403:
        case Answer::Status404:
            res.status = answer == Answer::Status500   ? 500
                         : answer == Answer::Status403 ? 403
                                                       : 404;
            res.set_content("error page", "text/html");
            return;
        case Answer::Cut:
            res.set_content_provider(whole.size(), "video/mp4",
                                     [whole](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             return sink.write(whole.data(), whole.size() / 2);
                                         return false;
                                     });
            return;
        case Answer::FirstHalf:
            res.status = 206;
            res.set_header("Content-Range", "bytes 0-" + std::to_string(whole.size() / 2 - 1) +
                                                "/" + std::to_string(whole.size()));
            res.set_content(whole.substr(0, whole.size() / 2), "video/mp4");
            return;
        case Answer::Resume:
        case Answer::Changed:
        case Answer::LongTotal:
            if (from < whole.size() && req.get_header_value("If-Range") == etag) {
                const std::size_t total = whole.size() + (answer == Answer::LongTotal ? 100 : 0);
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                    std::to_string(whole.size() - 1) + "/" +
                                                    std::to_string(total));
                res.set_content(whole.substr(from), "video/mp4");
                return;
            }
            [[fallthrough]];
        case Answer::Whole:
            res.set_content(whole, "video/mp4");
            return;
        }
    }

    void route(LoopbackServer& s)
    {
        auto& srv = s.server();
        srv.Get("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
            answerFlaky(req, res);
        });
        srv.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(body, "video/mp4");
        });
        srv.Get("/empty", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("", "image/jpeg");
        });
        srv.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>登录</body></html>", "text/html; charset=utf-8");
        });
        srv.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("error", "TEXT/plain");
        });
        srv.Get("/nolength", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content_provider("video/mp4", [this](size_t offset, httplib::DataSink& sink) {
                if (offset < body.size())
                    sink.write(body.data() + offset, std::min<size_t>(body.size() - offset, 700));
                else
                    sink.done();
                return true;
            });
        });
        // Three bytes announced; one sent, a pause, then the other two.
        srv.Get("/slow3", [&s](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(3, "video/mp4",
                                     [&s](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             return sink.write("a", 1);
                                         s.hold(400ms);
                                         return sink.write("bc", 2);
                                     });
        });
        // Headers and a few bytes, then silence.
        srv.Get("/stall", [&s](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "video/mp4",
                                     [&s](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             return sink.write("0123456789", 10);
                                         s.hold(10s);
                                         return false;
                                     });
        });
        // 1000 bytes announced, 100 sent, then the connection is closed.
        srv.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "video/mp4",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0)
                                             return sink.write(std::string(100, 'x').data(), 100);
                                         return false;
                                     });
        });
        srv.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("error page", "text/html");
        });
        // /hop/N redirects N times, alternating between the two servers, then serves /file.
        srv.Get(R"(/hop/(\d+))", [this, &s](const httplib::Request& req, httplib::Response& res) {
            record(req);
            const int left = std::stoi(req.matches[1]);
            LoopbackServer& other = (&s == http.get()) ? *https : *http;
            res.set_redirect(left > 1 ? other.url("/hop/" + std::to_string(left - 1))
                                      : other.url("/file"));
        });
        // As a forward proxy for a host that exists nowhere else.
        srv.Get(R"(http://media\.invalid/.*)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    record(req);
                    res.set_content(body, "video/mp4");
                });
        srv.Get("/set-cookie", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_header("Set-Cookie", "session=abc; Path=/");
            res.set_redirect("/check-cookie");
        });
        srv.Get("/check-cookie", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(body, "video/mp4");
        });
    }

    download::FetchResult fetch(const std::string& url, const download::FetchEvents& events = {})
    {
        return download::fetchFile(url, "https://www.douyin.com/", target, options, events);
    }

    static testsupport::TempDir* certDir;
    static testsupport::TestCertificates certs;

    std::unique_ptr<LoopbackServer> http;
    std::unique_ptr<LoopbackServer> https;
    std::mutex mutex;
    std::vector<Seen> seen;
    Flaky flaky;
    std::string body = std::string(5000, 'v') + "end";
    testsupport::TempDir dir{"vh-fetch"};
    std::string target = (dir.path() / "好看的风景.mp4").string();
    download::FetchOptions options;
};

testsupport::TempDir* FileFetcherTest::certDir = nullptr;
testsupport::TestCertificates FileFetcherTest::certs;

TEST_F(FileFetcherTest, SavesBodyAndPresentsAsDesktopBrowserOverHttp10)
{
    for (auto* server : {http.get(), https.get()}) {
        seen.clear();
        const download::FetchResult r = fetch(server->url("/file"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.bytes, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(testsupport::readFile(target), body);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].version, "HTTP/1.0");
        EXPECT_EQ(seen[0].accept, "*/*");
        EXPECT_EQ(seen[0].referer, "https://www.douyin.com/");
        EXPECT_EQ(seen[0].userAgent,
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
        EXPECT_EQ(seen[0].cookie, "");
    }
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"好看的风景.mp4"});
}

TEST_F(FileFetcherTest, ProxySettingCarriesTheFetch)
{
    options.proxy = "http://127.0.0.1:" + std::to_string(http->port());
    const download::FetchResult r = fetch("http://media.invalid/v.mp4");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(testsupport::readFile(target), body);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "http://media.invalid/v.mp4");
    EXPECT_EQ(seen[0].referer, "https://www.douyin.com/");
}

TEST_F(FileFetcherTest, ReplacesExistingFileOnSuccessOnly)
{
    dir.write("好看的风景.mp4", "old");
    EXPECT_FALSE(fetch(http->url("/status/404")).ok);
    EXPECT_EQ(testsupport::readFile(target), "old");
    EXPECT_TRUE(fetch(http->url("/file")).ok);
    EXPECT_EQ(testsupport::readFile(target), body);
}

TEST_F(FileFetcherTest, EmptyBodyOrPageIsNoMediaAndIsNotKept)
{
    for (const std::string path : {"/empty", "/page", "/text"}) {
        const download::FetchResult r = fetch(http->url(path));
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.reason, "不是媒体文件") << path;
        EXPECT_TRUE(filesIn(dir.path()).empty()) << path;
    }
}

TEST_F(FileFetcherTest, ProgressAnnouncedAndUnannounced)
{
    std::vector<std::string> events;
    download::FetchEvents ev{
        .onBegin = [&](std::int64_t n) { events.push_back("begin " + std::to_string(n)); },
        .onProgress = [&](std::int64_t n) { events.push_back(std::to_string(n)); },
        .onEnd = [&] { events.push_back("end"); },
    };
    ASSERT_TRUE(fetch(http->url("/slow3"), ev).ok);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 3", "1", "3", "end"}));
    EXPECT_EQ(download::progressPercentText(1, 3), "33.33%");
    EXPECT_EQ(download::progressPercentText(3, 8), "37.50%");
    EXPECT_EQ(download::progressPercentText(5, 0), "");

    events.clear();
    ASSERT_TRUE(fetch(http->url("/nolength"), ev).ok);
    EXPECT_EQ(testsupport::readFile(target), body);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "begin 0");
    EXPECT_EQ(events[events.size() - 2], std::to_string(body.size()));
    EXPECT_EQ(events.back(), "end");
}

TEST_F(FileFetcherTest, IdleCallbackRunsWhileWaitingForData)
{
    std::vector<std::chrono::steady_clock::time_point> ticks;
    download::FetchEvents ev{.onIdle = [&] { ticks.push_back(std::chrono::steady_clock::now()); }};
    ASSERT_TRUE(fetch(http->url("/slow3"), ev).ok);
    // The server pauses 400 ms mid-body; the window must have been served during it.
    EXPECT_GE(ticks.size(), 4u);
}

TEST_F(FileFetcherTest, RedirectsAcrossSchemesUpToFifteen)
{
    const download::FetchResult ok = fetch(http->url("/hop/15"));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(testsupport::readFile(target), body);
    ASSERT_EQ(seen.size(), 16u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.version, "HTTP/1.0") << s.path;
        EXPECT_EQ(s.referer, "https://www.douyin.com/") << s.path;
    }

    const download::FetchResult tooMany = fetch(https->url("/hop/16"));
    EXPECT_FALSE(tooMany.ok);
    EXPECT_NE(tooMany.error.find("redirect"), std::string::npos) << tooMany.error;
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"好看的风景.mp4"}); // the first
}

TEST_F(FileFetcherTest, FailuresLeaveNoFileAndNoTemporaryFile)
{
    struct Case
    {
        std::string url;
        std::string errorPart;
        std::string reason;
        std::chrono::milliseconds readTimeout = 100s;
    };
    const Case cases[] = {
        {http->url("/status/403"), "403", "HTTP 403"},
        {http->url("/status/404"), "404", "HTTP 404"},
        {https->url("/status/500"), "500", "HTTP 500"},
        {http->url("/status/204").replace(0, 4, "ftp"), "rotocol", "地址无效"},
        {"http://[::1", "", "地址无效"},
        // a short setting keeps this quick
        {http->url("/stall"), "Read timed out", "超时", 500ms},
        {http->url("/cut"), "", "连接失败"},
        {"http://127.0.0.1:1/refused", "", "连接失败"},
    };
    for (const auto& c : cases) {
        options.readTimeout = c.readTimeout;
        const download::FetchResult r = fetch(c.url);
        EXPECT_FALSE(r.ok) << c.url;
        EXPECT_FALSE(r.error.empty()) << c.url;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.url << ": " << r.error;
        EXPECT_EQ(r.reason, c.reason) << c.url << ": " << r.error;
        EXPECT_TRUE(filesIn(dir.path()).empty()) << c.url;
    }
}

TEST_F(FileFetcherTest, UnusableTargetFails)
{
    const std::string inMissing = (dir.path() / "no-such" / "a.mp4").string();
    const download::FetchResult r = download::fetchFile(http->url("/file"), "", inMissing, options);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(fs::exists(inMissing));
    EXPECT_NE(r.error.find("Cannot create"), std::string::npos) << r.error;
    EXPECT_EQ(r.reason, "无法写入");

    // A target that cannot be replaced (a folder of that name): the body is not kept.
    fs::create_directories(target);
    const download::FetchResult blocked = fetch(http->url("/file"));
    EXPECT_FALSE(blocked.ok);
    EXPECT_NE(blocked.error.find("Cannot write"), std::string::npos) << blocked.error;
    EXPECT_EQ(blocked.reason, "无法写入");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"好看的风景.mp4"});
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(FileFetcherTest, CookiesLiveOnlyWithinOneFetch)
{
    ASSERT_TRUE(fetch(http->url("/set-cookie")).ok);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cookie, "");
    EXPECT_EQ(seen[1].path, "/check-cookie");
    EXPECT_EQ(seen[1].cookie, "session=abc");

    ASSERT_TRUE(fetch(http->url("/check-cookie")).ok);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].cookie, ""); // a new fetch starts without cookies
}

TEST_F(FileFetcherTest, CertificateMustBeTrusted)
{
    auto selfSigned = makeHttpsServer(certs.selfSignedCertFile, certs.selfSignedKeyFile);
    route(*selfSigned);
    const download::FetchResult refused = fetch(selfSigned->url("/file"));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
    EXPECT_FALSE(fs::exists(target));

    // Without the test CA the rig's own certificate is refused too: only the system's roots.
    // A TLS session that a fetch trusting the CA left behind is no way around that.
    ASSERT_TRUE(fetch(https->url("/file")).ok);
    options.extraCaFile.clear();
    EXPECT_FALSE(fetch(https->url("/file")).ok);

    // The CA named by VIDHARBOR_CA_FILE is trusted on top of the system's roots.
    setenv("VIDHARBOR_CA_FILE", certs.caFile.c_str(), 1);
    const download::FetchResult viaEnv = fetch(https->url("/file"));
    unsetenv("VIDHARBOR_CA_FILE");
    EXPECT_TRUE(viaEnv.ok) << viaEnv.error;
}

TEST_F(FileFetcherTest, ServerSpeakingOnlyTls13IsReachable)
{
    const std::string cert = certs.serverCertFile, key = certs.serverKeyFile;
    auto tls13 = std::make_unique<LoopbackServer>(
        std::make_unique<httplib::SSLServer>([cert, key](SSL_CTX& ctx) {
            SSL_CTX_set_min_proto_version(&ctx, TLS1_3_VERSION);
            return SSL_CTX_use_certificate_chain_file(&ctx, cert.c_str()) == 1 &&
                   SSL_CTX_use_PrivateKey_file(&ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
        }),
        true);
    route(*tls13);
    const download::FetchResult r = fetch(tls13->url("/file"));
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(FileFetcherTest, BodySmallerThanMinimumIsNotKept)
{
    options.minimumBytes = 10000;
    const download::FetchResult r = fetch(http->url("/file"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.tooSmall);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    options.minimumBytes = static_cast<std::int64_t>(body.size());
    EXPECT_TRUE(fetch(http->url("/file")).ok);
}

TEST_F(FileFetcherTest, TestModeLogHoldsOnlyTheLastFailure)
{
    testsupport::TempDir logs("vh-fetch-log");
    const std::string logFile = (logs.path() / "errormessage_downpic.txt").string();

    fetch(http->url("/status/404")); // test mode off: no log
    EXPECT_FALSE(fs::exists(logFile));

    options.errorLogDir = logs.dir();
    const std::string first = http->url("/status/403");
    const std::string second = http->url("/status/404");
    const download::FetchResult r1 = fetch(first);
    const download::FetchResult r2 = fetch(second);
    EXPECT_EQ(testsupport::readFile(logFile), r2.error + second + "\r\n");
    EXPECT_NE(r1.error, r2.error);

    ASSERT_TRUE(fetch(http->url("/file")).ok); // a success leaves the log alone
    EXPECT_EQ(testsupport::readFile(logFile), r2.error + second + "\r\n");
}

} // namespace

namespace {

TEST_F(FileFetcherTest, TellsTheServedTypeAndWhetherTlsFailed)
{
    const download::FetchResult served = fetch(https->url("/file"));
    ASSERT_TRUE(served.ok) << served.error;
    EXPECT_EQ(served.contentType, "video/mp4");
    EXPECT_FALSE(served.tlsFailed);

    // A secure address on a plain server, and an untrusted certificate: TLS failures.
    std::string secureOnPlain = http->url("/file");
    secureOnPlain.replace(0, 4, "https");
    const download::FetchResult handshake = fetch(secureOnPlain);
    EXPECT_FALSE(handshake.ok);
    EXPECT_TRUE(handshake.tlsFailed) << handshake.error;
    auto selfSigned = makeHttpsServer(certs.selfSignedCertFile, certs.selfSignedKeyFile);
    route(*selfSigned);
    EXPECT_TRUE(fetch(selfSigned->url("/file")).tlsFailed);

    // Other failures are none.
    EXPECT_FALSE(fetch(https->url("/status/403")).tlsFailed);
    EXPECT_FALSE(fetch(http->url("/cut")).tlsFailed);
}

} // namespace

namespace {

TEST_F(FileFetcherTest, FailedTriesAreResumedOrStartedAgain)
{
    const std::string v1 = body;
    const std::string v2 = std::string(4000, 'w') + "new";
    const std::string half = "bytes=" + std::to_string(v1.size() / 2) + "-";
    using A = Answer;
    struct Case
    {
        const char* name;
        std::vector<Answer> answers;
        std::string saved; // empty: no file
        Strings ranges;    // what each request asked for
        std::string reason = {};
    };
    const Case cases[] = {
        {"cut, then the rest", {A::Cut, A::Resume}, v1, {"", half}},
        {"cut, then the whole again", {A::Cut, A::Whole}, v1, {"", half}},
        {"changed between tries", {A::Cut, A::Changed}, v2, {"", half}},
        {"500, then 200", {A::Status500, A::Whole}, v1, {"", ""}},
        {"unasked half, then the rest", {A::FirstHalf, A::Resume}, v1, {"", half}},
        {"cut three times", {A::Cut}, "", {"", half, half}, "连接失败"},
        {"500 three times", {A::Status500}, "", {"", "", ""}, "HTTP 500"},
        // A rest that belongs to a file of another length is dropped, and the file fetched anew.
        {"the rest of a larger whole", {A::Cut, A::LongTotal}, v1, {"", half, ""}},
        {"403", {A::Status403, A::Whole}, "", {""}, "HTTP 403"},
        {"404", {A::Status404, A::Whole}, "", {""}, "HTTP 404"},
    };
    for (auto* server : {http.get(), https.get()}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + " over " + server->url("");
            flaky = {c.answers, v1};
            const download::FetchResult r = fetch(server->url("/flaky"));
            EXPECT_EQ(r.ok, !c.saved.empty()) << name << ": " << r.error;
            EXPECT_EQ(r.reason, c.reason) << name;
            EXPECT_EQ(flaky.ranges, c.ranges) << name;
            if (!c.saved.empty()) {
                EXPECT_EQ(testsupport::readFile(target), c.saved) << name;
                EXPECT_EQ(r.bytes, static_cast<std::int64_t>(c.saved.size())) << name;
                for (std::size_t i = 1; i < flaky.ranges.size(); ++i)
                    EXPECT_EQ(flaky.ifRanges[i], flaky.ranges[i].empty() ? "" : "\"v1\"") << name;
            }
            EXPECT_EQ(filesIn(dir.path()), c.saved.empty() ? Strings{} : Strings{"好看的风景.mp4"})
                << name;
            fs::remove(target);
        }
    }
}

TEST_F(FileFetcherTest, TimeOutsAreTriedAgainAndProgressCountsTheWholeFile)
{
    options.readTimeout = 300ms;
    seen.clear();
    const download::FetchResult stalled = fetch(http->url("/stall"));
    EXPECT_EQ(stalled.reason, "超时");
    EXPECT_TRUE(filesIn(dir.path()).empty());

    // The resumed try goes on from the bytes already in the file; the end is told once.
    std::vector<std::string> events;
    download::FetchEvents ev{
        .onBegin = [&](std::int64_t n) { events.push_back("begin " + std::to_string(n)); },
        .onProgress = [&](std::int64_t n) { events.push_back(std::to_string(n)); },
        .onEnd = [&] { events.push_back("end"); },
    };
    flaky = {{Answer::Cut, Answer::Resume}, body};
    ASSERT_TRUE(fetch(http->url("/flaky"), ev).ok);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), "begin " + std::to_string(body.size()));
    EXPECT_EQ(std::count(events.begin(), events.end(), "begin " + std::to_string(body.size())), 1);
    EXPECT_EQ(events[events.size() - 2], std::to_string(body.size()));
    EXPECT_EQ(events.back(), "end");
    std::int64_t last = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const std::int64_t n = std::stoll(events[i]);
        EXPECT_GE(n, last) << "progress went back at " << i;
        last = n;
    }
}

TEST_F(FileFetcherTest, StopDuringThePauseBeforeATryEndsAtOnce)
{
    options.retryPauses = {30s, 30s};
    flaky = {{Answer::Status500, Answer::Whole}, body};
    download::FetchEvents ev{
        .cancelRequested =
            [&] {
                std::lock_guard lock(mutex);
                return !flaky.ranges.empty();
            },
    };
    const auto start = std::chrono::steady_clock::now();
    const download::FetchResult r = fetch(http->url("/flaky"), ev);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "已停止");
    EXPECT_EQ(flaky.ranges.size(), 1u);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

} // namespace

namespace {

TEST_F(FileFetcherTest, RefusedAddressGoesStraightToTheNextOneAndABrokenOneAfterItsTries)
{
    const std::string mp4 = std::string("\0\0\0\x18"
                                        "ftypisom",
                                        12) +
                            std::string(3000, 'm');
    struct Case
    {
        Answer first;
        std::size_t requests; // of the first address
    };
    for (const Case c :
         {Case{Answer::Status403, 1}, Case{Answer::Status404, 1}, Case{Answer::Status500, 3}}) {
        flaky = {{c.first}, body};
        body = mp4; // what /file serves
        // The output step with the real fetcher, so that an item's fallback addresses meet its
        // retries.
        testsupport::FetchingHost host;
        host.options = options;
        host.atOnce = false;
        download::DownloadOptions item;
        item.layout.saveroompath = dir.dir();
        item.appDir = dir.dir();
        item.historyDbFile = dir.dir() + "history.db";
        item.audio = item.cover = false;
        download::DownloadItemValues values{"https://www.douyin.com/video/7301", "风景", "7301",
                                            http->url("/flaky")};
        values.videoFallbacks = {https->url("/file")};
        const download::ItemResult r = download::downloadItem(host, item, values);
        EXPECT_EQ(flaky.ranges.size(), c.requests);
        EXPECT_EQ(testsupport::readFile(r.videoFile), mp4);
        ASSERT_FALSE(host.log.empty());
        EXPECT_EQ(host.log[0], "视频改用备用地址: " + https->url("/file"));
        fs::remove(r.videoFile);
    }
}

} // namespace
