#include "settings/proxy_setting.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxySetting, EachValueIsTakenOrFaultedWithItsReason)
{
    const std::string invalid(settings::kProxyInvalid);
    const std::string credentials(settings::kProxyCredentials);
    struct Case
    {
        const char* text;
        const char* address;
        std::string fault;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t", "", ""},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", ""},
        {" socks5://proxy.lan:1080 ", "socks5://proxy.lan:1080", ""},
        {"http://[::1]:3128", "http://[::1]:3128", ""},
        {"http://h:65535", "http://h:65535", ""},
        {"127.0.0.1:8080", "127.0.0.1:8080", invalid + "127.0.0.1:8080"}, // no scheme
        {"https://h:443", "https://h:443", invalid + "https://h:443"},    // another kind
        {"socks4://h:1080", "socks4://h:1080", invalid + "socks4://h:1080"},
        {"ftp://h:21", "ftp://h:21", invalid + "ftp://h:21"},
        {"http://h", "http://h", invalid + "http://h"}, // no port
        {"http://h:", "http://h:", invalid + "http://h:"},
        {"http://h:0", "http://h:0", invalid + "http://h:0"},
        {"http://h:65536", "http://h:65536", invalid + "http://h:65536"},
        {"http://h:80x", "http://h:80x", invalid + "http://h:80x"},
        {"http://:8080", "http://:8080", invalid + "http://:8080"}, // no host
        {"http://h:8080/path", "http://h:8080/path", invalid + "http://h:8080/path"},
        {"http://h name:8080", "http://h name:8080", invalid + "http://h name:8080"},
        {"http://-h:8080", "http://-h:8080", invalid + "http://-h:8080"},
        {"http://socks5://h:1", "http://socks5://h:1", invalid + "http://socks5://h:1"},
        // Credentials are refused without repeating them.
        {"http://user:secret@h:8080", "http://user:secret@h:8080", credentials},
        {"socks5://user@h:1080", "socks5://user@h:1080", credentials},
        {"user:secret@h:8080", "user:secret@h:8080", credentials},
    };
    for (const Case& c : cases) {
        const settings::ProxySetting setting = settings::readProxy(c.text);
        EXPECT_EQ(setting.address, c.address) << c.text;
        EXPECT_EQ(setting.fault, c.fault) << c.text;
        EXPECT_EQ(setting.usable(), c.fault.empty()) << c.text;
        EXPECT_EQ(setting.fault.find("secret"), std::string::npos) << c.text;
    }
}

} // namespace
