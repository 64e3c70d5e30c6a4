#include "net/signature_fetch.h"

#include "net/http_client.h"

namespace net {

std::string fetchSignature(const std::string& url, const std::function<void()>& onIdle,
                           const std::function<bool()>& cancelRequested, const std::string& proxy)
{
    net::Request request;
    request.url = url + ".sig";
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(30000);
    request.totalTimeout = kServiceRequestDeadline;
    request.maxBodyBytes = kSignatureLimit;
    request.onIdle = onIdle;
    request.cancelRequested = cancelRequested;
    request.proxy = proxy;
    const net::Response response = net::perform(request);
    if (!response.ok)
        return {};
    return response.body;
}

} // namespace net
