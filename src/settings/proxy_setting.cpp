#include "settings/proxy_setting.h"

#include "base/myfuns.h"

#include <algorithm>
#include <cctype>

namespace settings {

namespace {

bool isHostName(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == host.size() - 1;
    if (host.empty() || host.front() == '.' || host.front() == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

bool isPort(std::string_view port)
{
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
}

bool isProxyAddress(std::string_view text)
{
    for (std::string_view scheme : {"http://", "socks5://"}) {
        if (text.substr(0, scheme.size()) != scheme)
            continue;
        const std::string_view rest = text.substr(scheme.size());
        const std::size_t colon = rest.rfind(':');
        return colon != std::string_view::npos && isHostName(rest.substr(0, colon)) &&
               isPort(rest.substr(colon + 1));
    }
    return false;
}

} // namespace

ProxySetting readProxy(std::string_view text)
{
    ProxySetting setting;
    setting.address = base::trim(std::string(text));
    if (setting.address.empty())
        return setting;
    // Neither the browser nor the fetcher is given credentials: a proxy switch is readable
    // by every local user, and the browser cannot answer a proxy's challenge from it.
    if (setting.address.find('@') != std::string::npos)
        setting.fault = kProxyCredentials;
    else if (!isProxyAddress(setting.address))
        setting.fault = std::string(kProxyInvalid) + setting.address;
    return setting;
}

} // namespace settings
