// The proxy setting on its way into a run's options: the consumers get the address only when
// the reader found no fault; with a fault the run carries its reason and no browser at all.

#include "session/run_options.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

session::RunOptions optionsWithProxy(const std::string& proxy)
{
    settings::resetToDefaults();
    settings::Snapshot values = settings::snapshot();
    values.texts["proxy"] = proxy;
    session::RunEnvironment environment;
    environment.browserProgram = "/bin/sh"; // any file that exists serves as the browser here
    return session::runOptionsFrom(values, {"/tmp/vh-none/", "/tmp/vh-none/log/", ""}, environment);
}

TEST(RunOptionsProxy, UsableValuesReachTheBrowserAndTheFetcher)
{
    for (const std::string value : {"", " http://127.0.0.1:3128 ", "socks5://proxy.lan:1080"}) {
        const session::RunOptions run = optionsWithProxy(value);
        const std::string address = settings::readProxy(value).address;
        EXPECT_EQ(session::runFault(run), "") << value;
        EXPECT_EQ(run.fetch.proxy, address) << value;
        EXPECT_EQ(run.browser.launch.proxy, address) << value;
        EXPECT_FALSE(run.browser.executable.empty()) << value;
    }
}

TEST(RunOptionsProxy, AnUnusableValueIsTheRunsFaultAndStartsNoBrowser)
{
    const std::string invalid(settings::kProxyInvalid);
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1:8080", invalid + "127.0.0.1:8080"},
        {"gopher://h:70", invalid + "gopher://h:70"},
        {"http://user:secret@h:8080", std::string(settings::kProxyCredentials)},
    };
    for (const auto& [value, fault] : cases) {
        const session::RunOptions run = optionsWithProxy(value);
        EXPECT_EQ(session::runFault(run), fault) << value;
        // Chromium would ignore the switch and connect directly.
        EXPECT_TRUE(run.browser.executable.empty()) << value;
        EXPECT_EQ(run.browser.launch.proxy, "") << value;
        // A transfer made anyway fails at the value instead of going out directly.
        EXPECT_EQ(run.fetch.proxy, value) << value;
    }
}

} // namespace

namespace {

// "画质": 1 is "兼容", any other number "最高", as the advanced window shows them.
TEST(RunOptionsQuality, TheSettingBecomesTheRunsQuality)
{
    const std::pair<int, resolve::VideoQuality> cases[] = {
        {0, resolve::VideoQuality::Best},
        {1, resolve::VideoQuality::Compatible},
        {5, resolve::VideoQuality::Best},
    };
    for (const auto& [stored, quality] : cases) {
        settings::resetToDefaults();
        settings::Snapshot values = settings::snapshot();
        values.numbers["videoquality"] = stored;
        const session::RunOptions run =
            session::runOptionsFrom(values, {"/tmp/vh-none/", "/tmp/vh-none/log/", ""}, {});
        EXPECT_EQ(run.videoQuality, quality) << stored;
    }
}

// "同时处理链接数" is kept within 1 to 8 (3 when none is stored), and the links at once share
// eight transfers: four per item at most.
TEST(RunOptionsParallel, TheSettingIsKeptInRangeAndTheTransfersShared)
{
    const std::pair<std::optional<int>, int> stored[] = {
        {std::nullopt, 3}, {1, 1}, {0, 1}, {-4, 1}, {8, 8}, {9, 8},
    };
    for (const auto& [value, parallel] : stored) {
        settings::resetToDefaults();
        settings::Snapshot values = settings::snapshot();
        if (value)
            values.numbers["parallel"] = *value;
        const session::RunOptions run =
            session::runOptionsFrom(values, {"/tmp/vh-none/", "/tmp/vh-none/log/", ""}, {});
        EXPECT_EQ(run.parallel, parallel) << value.value_or(-100);
    }
    const std::pair<int, std::size_t> shares[] = {{1, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 1}, {8, 1}};
    for (const auto& [parallel, perItem] : shares)
        EXPECT_EQ(session::transfersPerItem(parallel), perItem) << parallel;
}

} // namespace
