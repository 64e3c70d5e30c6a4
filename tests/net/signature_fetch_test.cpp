// The publisher signature beside a download: url + ".sig", a short text or nothing.

#include "net/signature_fetch.h"

#include "support/loopback_server.h"
#include "support/service_fixture.h"

#include <atomic>

#include <gtest/gtest.h>

namespace {

TEST(SignatureFetch, TheShortTextBesideTheFileOrNothing)
{
    testsupport::ServiceFixture service;
    const std::string url = service.baseUrl() + "/static/update.exe";
    service.setFile("/static/update.exe.sig", "c2lnbmF0dXJl\n");
    int idle = 0;
    // The idle callback has to run at least once during the fetch. The download itself must not be
    // requested as a side effect, so only the ".sig" path is touched.
    EXPECT_EQ(net::fetchSignature(url, [&] { ++idle; }), "c2lnbmF0dXJl\n");
    EXPECT_GT(idle, 0);
    EXPECT_EQ(service.requestsTo("/static/update.exe").size(), 0u);

    // The limit is inclusive: 4096 bytes come back whole, while 4097 give an empty text rather
    // than the first 4096.
    service.setFile("/static/update.exe.sig", std::string(4096, 'A'));
    EXPECT_EQ(net::fetchSignature(url).size(), 4096u);
    service.setFile("/static/update.exe.sig", std::string(4097, 'A'));
    EXPECT_EQ(net::fetchSignature(url), "");
    service.removeFile("/static/update.exe.sig");
    EXPECT_EQ(net::fetchSignature(url), "");
    service.setFile("/static/update.exe.sig", "c2lnbmF0dXJl");
    // The file is put back first, so the empty result can only come from the third argument, a
    // stop test that answers true.
    EXPECT_EQ(net::fetchSignature(url, {}, [] { return true; }), "");
}

// An endless answer is refused while it is read, not after.
TEST(SignatureFetch, AnEndlessAnswerIsCutOffAtTheLimit)
{
    auto server = makeHttpServer();
    // Atomic because the server's handler adds to it on another thread while the test reads it.
    std::atomic<std::size_t> sent{0};
    constexpr std::size_t offered = 64u << 20;
    server->server().Get("/file.sig", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, 'A');
            if (offset >= offered)
                return false;
            sent += chunk.size();
            return sink.write(chunk.data(), chunk.size());
        });
    });
    EXPECT_EQ(net::fetchSignature(server->url("/file")), "");
    // If the connection were still being read, the count would go on growing during this pause and
    // pass the 32 MiB bound, half of the 64 MiB on offer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(sent.load(), offered / 2);
}

} // namespace
