// The publisher signature beside a download: url + ".sig", a short text or nothing.

#include "net/signature_fetch.h"

#include "support/service_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(SignatureFetch, TheShortTextBesideTheFileOrNothing)
{
    testsupport::ServiceFixture service;
    const std::string url = service.baseUrl() + "/static/update.exe";
    service.setFile("/static/update.exe.sig", "c2lnbmF0dXJl\n");
    int idle = 0;
    EXPECT_EQ(net::fetchSignature(url, [&] { ++idle; }), "c2lnbmF0dXJl\n");
    EXPECT_GT(idle, 0);
    EXPECT_EQ(service.requestsTo("/static/update.exe").size(), 0u);

    service.setFile("/static/update.exe.sig", std::string(4096, 'A'));
    EXPECT_EQ(net::fetchSignature(url).size(), 4096u);
    service.setFile("/static/update.exe.sig", std::string(4097, 'A'));
    EXPECT_EQ(net::fetchSignature(url), "");
    service.removeFile("/static/update.exe.sig");
    EXPECT_EQ(net::fetchSignature(url), "");
    service.setFile("/static/update.exe.sig", "c2lnbmF0dXJl");
    EXPECT_EQ(net::fetchSignature(url, {}, [] { return true; }), "");
}

} // namespace
