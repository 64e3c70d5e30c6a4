#pragma once

// The publisher signature published beside a download: the same address + ".sig", a short
// base64 text.

#include <functional>
#include <string>

namespace net {

// The signature text of the file at `url`; empty when it cannot be fetched or is larger
// than 4096 bytes (no signature is). The hooks and the proxy are those of net::Request.
std::string fetchSignature(const std::string& url, const std::function<void()>& onIdle = {},
                           const std::function<bool()>& cancelRequested = {},
                           const std::string& proxy = {});

} // namespace net
