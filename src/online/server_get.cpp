#include "online/server_get.h"

#include "base/myfuns.h"
#include "net/http_client.h"

namespace online {

std::string RequestTimestamp()
{
    return UnixMillisText(base::localNow());
}

std::string serviceRequestUrl(const std::string& url, const std::string& machineId,
                              const std::string& timestamp)
{
    return url + "&diskid=" + machineId + "&timestamp=" + timestamp;
}

std::string ServerGet(const std::string& url, const std::string& machineId,
                      const std::function<void()>& onIdle, const std::string& proxy,
                      const std::function<bool()>& cancelRequested)
{
    net::Request request;
    request.url = serviceRequestUrl(url, machineId, RequestTimestamp());
    request.version = net::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(10000);
    request.connectTimeout = std::chrono::milliseconds(10000);
    request.totalTimeout = net::kServiceRequestDeadline;
    request.maxBodyBytes = net::kServiceAnswerLimit;
    request.minTls = net::TlsVersion::Tls10;
    request.maxTls = net::TlsVersion::Tls13;
    request.onIdle = onIdle;
    request.proxy = proxy;
    request.cancelRequested = cancelRequested;
    const net::Response response = net::perform(request);
    return response.ok ? response.body : std::string();
}

} // namespace online
