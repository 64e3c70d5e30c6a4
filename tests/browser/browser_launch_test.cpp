#include "browser/browser_launch.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, SplitsLikeQProcess)
{
    struct Case
    {
        const char* text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"--a --b", {"--a", "--b"}},
        {"  --a\t\t--b  ", {"--a", "--b"}},
        {"\"--host-resolver-rules=MAP *.douyin.com 127.0.0.1:8443\" --ignore-certificate-errors",
         {"--host-resolver-rules=MAP *.douyin.com 127.0.0.1:8443", "--ignore-certificate-errors"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {}},
        {"a \"\" b", {"a", "b"}},
        {"\"\"\"quoted\"\"\"", {"\"quoted\""}},
        {"\"unterminated word", {"unterminated word"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(browser::splitCommandLine(c.text), c.words);
    }
}

TEST(BrowserArguments, HeadlessPipeRuntimeFoldersAndExtraSwitchesLast)
{
    browser::LaunchOptions options;
    options.appDir = "/opt/vh/";
    options.extraArgs = "--proxy-server=socks5://127.0.0.1:1080";
    Words args = browser::browserArguments(options);
    auto has = [&](const std::string& word) {
        return std::find(args.begin(), args.end(), word) != args.end();
    };
    EXPECT_TRUE(has("--headless=new"));
    EXPECT_TRUE(has("--remote-debugging-pipe"));
    EXPECT_TRUE(has("--user-data-dir=/opt/vh/cef109/User Data"));
    EXPECT_TRUE(has("--disk-cache-dir=/opt/vh/cef109/cache"));
    EXPECT_TRUE(has("--disable-gpu"));
    EXPECT_FALSE(has("--no-sandbox"));
    EXPECT_TRUE(has("--proxy-server=socks5://127.0.0.1:1080"));
    EXPECT_EQ(args.back(), "about:blank");

    options.noSandbox = true;
    args = browser::browserArguments(options);
    EXPECT_TRUE(has("--no-sandbox"));
}

TEST(BrowserArguments, ProxySettingBeforeTheExtraSwitches)
{
    browser::LaunchOptions options;
    options.appDir = "/opt/vh/";
    Words args = browser::browserArguments(options);
    EXPECT_TRUE(std::none_of(args.begin(), args.end(), [](const std::string& word) {
        return word.rfind("--proxy-server", 0) == 0;
    }));

    options.proxy = "http://127.0.0.1:3128";
    options.extraArgs = "--proxy-server=socks5://127.0.0.1:1080";
    args = browser::browserArguments(options);
    const auto proxy = std::find(args.begin(), args.end(), "--proxy-server=http://127.0.0.1:3128");
    ASSERT_NE(proxy, args.end());
    // Switches of the environment variable come later and win, as before the setting existed.
    EXPECT_LT(proxy,
              std::find(args.begin(), args.end(), "--proxy-server=socks5://127.0.0.1:1080"));
}

TEST(FindBrowser, RuntimeFolderFirstThenTheVariableThenTheSystem)
{
    testsupport::TempDir app;
    testsupport::TempDir other;
    const auto custom = other.write("mybrowser", "#!/bin/sh\n");
    EXPECT_EQ(browser::findBrowser(app.dir(), custom.c_str()), custom.string());
    const auto runtime = app.write("cef109/chromium", "");
    EXPECT_EQ(browser::findBrowser(app.dir(), custom.c_str()), runtime.string());
    // A variable naming a missing file falls through to the system's browser (or none).
    std::filesystem::remove(runtime);
    const std::string system = browser::findBrowser(app.dir(), "/nonexistent/browser");
    EXPECT_NE(system, "/nonexistent/browser");
    EXPECT_EQ(system, browser::findBrowser(app.dir(), nullptr));
}

} // namespace
