#pragma once

// The proxy setting as every way in reads it: the settings file at start-up, another file
// named with --config, and the advanced settings window's box. The browser, the file fetcher
// and the service requests take the address only when the reader found no fault, so a value
// they could not use never turns into a direct connection.

#include <string>
#include <string_view>

namespace settings {

inline constexpr std::string_view kProxyInvalid = "代理服务器设置无效：";
inline constexpr std::string_view kProxyCredentials = "代理服务器不支持用户名和密码";

struct ProxySetting
{
    std::string address; // the value without surrounding blanks; empty: no proxy
    std::string fault;   // why the value cannot be used; empty when it can
    bool usable() const { return fault.empty(); }
};

// Empty, or "http://" or "socks5://", a host name, IPv4 address or bracketed IPv6 address,
// ":" and a port from 1 to 65535. Anything else is faulted with kProxyInvalid + the value,
// except a value holding a user name or password ("user:pass@"), which is faulted with
// kProxyCredentials alone: the password is never repeated into a log or a message.
ProxySetting readProxy(std::string_view text);

} // namespace settings
