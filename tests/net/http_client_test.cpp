// The HTTP client's settings that the file fetcher does not use: bodies in memory, POST,
// HTTP/1.1, no redirects, cancelling, response headers.

#include "net/http_client.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The test framework builds a new fixture for each test, so each has its own server, routes and
// byte counter. The handlers capture the fixture and run while the client is transferring.
class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& srv = server->server();
        srv.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            // What the server saw of the request goes back as response headers, so a test can
            // check the version and the custom header from the client's side.
            res.set_header("X-Seen-Version", req.version);
            res.set_header("X-Seen-Custom", req.get_header_value("X-Custom"));
            res.set_content("hello", "text/plain");
        });
        srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "text/plain");
        });
        // As a forward proxy: the absolute address arrives as the request's target.
        srv.Get(R"(http://.*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("via proxy " + req.target, "text/plain");
        });
        srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
        });
        // One byte every 100 ms until the test ends: never idle, never done.
        srv.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                server->hold(100ms);
                // The flag is read after the wait, so a provider that wakes once the server is
                // released ends the answer instead of writing another byte.
                return !server->released && sink.write("x", 1);
            });
        });
        // 64 MiB in 64 KiB chunks, with or without an announced length.
        auto flood = [this](const httplib::Request& req, httplib::Response& res) {
            const std::string chunk(64 * 1024, '{');
            // The chunk is captured by value, and the providers below copy this lambda in turn,
            // because the server runs a provider after the route handler has returned and its
            // locals are gone.
            auto provide = [this, chunk](size_t offset, httplib::DataSink& sink) {
                if (offset >= kFlood)
                    return false;
                // Added before the write, so a chunk whose write fails is counted as well; the
                // counter can overstate what left the server but not understate it.
                floodSent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            };
            // One handler serves both paths: this one announces the length up front, the other
            // sends chunks, where the client cannot know the size before reading.
            if (req.path == "/flood-announced")
                res.set_content_provider(kFlood, "application/json",
                                         [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            else
                res.set_chunked_content_provider("application/json", provide);
        };
        srv.Get("/flood", flood);
        srv.Get("/flood-announced", flood);
        srv.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(10, "text/plain",
                                     [this](size_t, size_t, httplib::DataSink& sink) {
                                         // The wait comes before the first byte, so the client
                                         // sits idle in the middle of a transfer.
                                         server->hold(5s);
                                         return sink.write("0123456789", 10);
                                     });
        });
    }

    // Returns the first header whose name matches exactly, letter case included. The marker for a
    // missing header keeps it apart from one that is present but empty.
    static std::string header(const net::Response& r, const std::string& name)
    {
        for (const auto& [k, v] : r.headers)
            if (k == name)
                return v;
        return "<none>";
    }

    static constexpr size_t kFlood = 64u << 20;
    // Atomic because the server's thread adds to it while the test reads it.
    std::atomic<size_t> floodSent{0};
    // Declared after the counter and so destroyed before it, as the handlers add to that counter.
    std::unique_ptr<LoopbackServer> server = makeHttpServer();
};

TEST_F(HttpClientTest, BodyInMemoryWithHeadersBothWays)
{
    net::Request req;
    req.url = server->url("/hello");
    req.headers = {{"X-Custom", "42"}};
    const net::Response r = net::perform(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(header(r, "X-Seen-Version"), "HTTP/1.1");
    EXPECT_EQ(header(r, "X-Seen-Custom"), "42");
    EXPECT_EQ(r.effectiveUrl, server->url("/hello"));
}

TEST_F(HttpClientTest, PostSendsItsBody)
{
    net::Request req;
    req.url = server->url("/echo");
    req.post = true;
    // The Chinese text is sent as raw bytes, without percent-encoding, and must come back
    // unchanged.
    req.postBody = "a=1&b=中文";
    const net::Response r = net::perform(req);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "a=1&b=中文");
}

TEST_F(HttpClientTest, RedirectsFollowedOrNot)
{
    net::Request req;
    req.url = server->url("/moved");
    const net::Response followed = net::perform(req);
    EXPECT_TRUE(followed.ok);
    EXPECT_EQ(followed.redirects, 1);
    EXPECT_EQ(followed.body, "hello");

    // With no redirect allowed, the 302 itself becomes the final answer: the status is kept, but
    // the transfer counts as failed.
    req.maxRedirects = 0;
    const net::Response kept = net::perform(req);
    EXPECT_FALSE(kept.ok);
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(kept.error, "HTTP status 302");
    EXPECT_TRUE(kept.body.empty());
}

TEST_F(HttpClientTest, CancelFromTheIdleCallback)
{
    net::Request req;
    req.url = server->url("/slow");
    int idles = 0;
    req.onIdle = [&] { ++idles; };
    // Turns true only after three idle calls, so the test passes only if the client keeps calling
    // both functions while no data arrives.
    req.cancelRequested = [&] { return idles >= 3; };
    const auto start = std::chrono::steady_clock::now();
    const net::Response r = net::perform(req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Transfer cancelled");
    // The route stays silent for five seconds, so ending within three shows that the cancel
    // stopped the transfer and not the server's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The idle time-out restarts with every byte; the whole time-out does not.
TEST_F(HttpClientTest, WholeTimeOutEndsATricklingAnswer)
{
    net::Request req;
    req.url = server->url("/drip");
    // Bytes come about every 100 ms, far inside these five seconds, so only the 700 ms limit below
    // can end the transfer.
    req.readTimeout = 5s;
    req.totalTimeout = 700ms;
    const auto start = std::chrono::steady_clock::now();
    const net::Response r = net::perform(req);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, net::Failure::Timeout);
    // Some bytes did arrive, yet the body checked below is empty: a failed transfer does not hand
    // over a partial text.
    EXPECT_GT(r.bytesReceived, 0);
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(r.body.empty());
}

// The limit holds while the body is read: the transfer ends at the first chunk beyond it,
// in memory and through a sink alike, with or without an announced length.
TEST_F(HttpClientTest, BodyLimitEndsAnOversizedAnswerWhileReading)
{
    // 1 << 20 is 1048576, the number in the expected error text. Sixteen of the server's 64 KiB
    // chunks fill it exactly, and the whole flood is 64 times as large.
    constexpr std::int64_t limit = 1 << 20;
    for (const char* path : {"/flood", "/flood-announced"}) {
        for (bool sink : {false, true}) {
            // All four runs share the fixture's server, so the count starts again for each.
            floodSent = 0;
            std::int64_t sunk = 0;
            net::Request req;
            req.url = server->url(path);
            req.maxBodyBytes = limit;
            if (sink)
                req.bodySink = [&](const char*, std::size_t n) {
                    sunk += static_cast<std::int64_t>(n);
                    return true;
                };
            const net::Response r = net::perform(req);
            EXPECT_FALSE(r.ok) << path;
            EXPECT_EQ(r.failure, net::Failure::TooLarge) << path;
            EXPECT_EQ(r.error, "The answer is larger than 1048576 bytes") << path;
            // Holds for the count as well as for the sink: the data that would cross the limit is
            // neither counted nor delivered.
            EXPECT_LE(r.bytesReceived, limit) << path;
            EXPECT_LE(sunk, limit) << path;
            EXPECT_TRUE(r.body.empty()) << path;
            // The server was stopped long before it could send it all.
            server->hold(200ms);
            EXPECT_LT(floodSent.load(), kFlood / 2) << path;
        }
    }
    // An answer within the limit is unaffected.
    net::Request req;
    req.url = server->url("/hello");
    // "hello" is exactly five bytes, so a body as large as the limit still passes.
    req.maxBodyBytes = 5;
    EXPECT_TRUE(net::perform(req).ok);
}

TEST_F(HttpClientTest, RefusedConnectionAndBadAddressAreErrorsNotThrows)
{
    // A port where nothing listens, a malformed address and an empty one: each has to come back as
    // a failed response with a message, since an exception would fail the test.
    for (const char* url : {"http://127.0.0.1:1/", "not a url", ""}) {
        net::Request req;
        req.url = url;
        const net::Response r = net::perform(req);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_FALSE(r.error.empty()) << url;
    }
}

TEST_F(HttpClientTest, ProxyCarriesTheRequest)
{
    net::Request req;
    // A name that does not resolve here: only the proxy can answer for it.
    req.url = "http://media.invalid/v.mp4";
    req.proxy = "http://127.0.0.1:" + std::to_string(server->port());
    const net::Response r = net::perform(req);
    EXPECT_TRUE(r.ok) << r.error;
    // The proxy route echoes the request's target, which shows that the client sent the whole
    // address and not just the path.
    EXPECT_EQ(r.body, "via proxy http://media.invalid/v.mp4");

    req.proxy = "http://127.0.0.1:1"; // a closed port: the proxy is used, not bypassed
    const net::Response refused = net::perform(req);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.failure, net::Failure::Connect);
}

} // namespace

namespace {

TEST_F(HttpClientTest, TheFinalAnswerIsShownBeforeItsBodyAndMayBeRefused)
{
    for (const bool accept : {true, false}) {
        net::Request req;
        req.url = server->url("/moved");
        long seenStatus = 0;
        std::string seenType;
        // Runs once the redirect has been followed and before the sink gets any data. Returning
        // false refuses the answer: the sink stays empty and the failure is reported as Sink, the
        // same kind for a refusal here as its name gives to the sink.
        req.onResponse = [&](long status, const std::vector<net::Header>& headers) {
            seenStatus = status;
            for (const auto& [name, value] : headers)
                if (name == "Content-Type")
                    seenType = value;
            return accept;
        };
        std::string delivered;
        req.bodySink = [&](const char* data, std::size_t size) {
            delivered.append(data, size);
            return true;
        };
        const net::Response r = net::perform(req);
        EXPECT_EQ(seenStatus, 200) << accept; // the redirect's answer is not shown
        EXPECT_EQ(seenType, "text/plain") << accept;
        EXPECT_EQ(r.ok, accept);
        EXPECT_EQ(delivered, accept ? "hello" : "") << accept;
        EXPECT_EQ(r.failure, accept ? net::Failure::None : net::Failure::Sink);
    }
}

TEST_F(HttpClientTest, AnAnswerCutShortIsToldApartFromARefusedConnection)
{
    server->server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Announces 1000 bytes, sends ten, then returns false at
                                     // offset 10, which drops the connection with 990 bytes
                                     // outstanding.
                                     return offset == 0 && sink.write("0123456789", 10);
                                 });
    });
    net::Request req;
    req.url = server->url("/cut");
    const net::Response cut = net::perform(req);
    EXPECT_EQ(cut.failure, net::Failure::Connect);
    // Both failures are of the kind Connect, so callers need this flag to tell an answer that had
    // begun from a connection that was never made.
    EXPECT_TRUE(cut.cut);
    req.url = "http://127.0.0.1:1/";
    const net::Response refused = net::perform(req);
    EXPECT_EQ(refused.failure, net::Failure::Connect);
    EXPECT_FALSE(refused.cut);
}

} // namespace
