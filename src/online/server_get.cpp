#include "online/server_get.h"

#include "base/myfuns.h"
#include "net/http_client.h"

namespace online {

std::string RequestTimestamp()
{
    return UnixMillisText(LocalNow());
}

std::string serviceRequestUrl(const std::string& url, const std::string& machineId,
                              const std::string& timestamp)
{
    return url + "&diskid=" + machineId + "&timestamp=" + timestamp;
}

std::string ServerGet(const std::string& url, const std::string& machineId,
                      const std::function<void()>& onIdle)
{
    http::Request request;
    request.url = serviceRequestUrl(url, machineId, RequestTimestamp());
    request.version = http::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(10000);
    request.connectTimeout = std::chrono::milliseconds(10000);
    request.minTls = http::TlsVersion::Tls10;
    request.maxTls = http::TlsVersion::Tls13;
    request.onIdle = onIdle;
    const http::Response response = http::perform(request);
    return response.ok ? response.body : std::string();
}

} // namespace online
