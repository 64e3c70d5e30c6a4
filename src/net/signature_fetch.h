#pragma once

// The publisher signature published beside a download: the same address + ".sig", a short
// base64 text.

#include <cstdint>
#include <functional>
#include <string>

namespace net {

// No signature is larger; a larger answer is refused while it is read.
inline constexpr std::int64_t kSignatureLimit = 4096;

// The signature text of the file at `url`; empty when it cannot be fetched within 10 s or is
// larger than kSignatureLimit. The hooks and the proxy are those of net::Request.
std::string fetchSignature(const std::string& url, const std::function<void()>& onIdle = {},
                           const std::function<bool()>& cancelRequested = {},
                           const std::string& proxy = {});

} // namespace net
