#include "online/downloads.h"

#include "base/atomic_file.h"
#include "crypto/signature.h"

#include <cstdio>

namespace online {

net::Request componentRequest(const std::string& url)
{
    net::Request request;
    request.url = url;
    request.version = net::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(200000);
    request.headers = {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}};
    request.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    return request;
}

net::Request remoteToolRequest(const std::string& url)
{
    net::Request request;
    request.url = url;
    request.version = net::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(600000);
    request.headers = {{"Accept", "*/*"}};
    request.userAgent =
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; InfoPath.2; .NET CLR "
        "2.0.50727; .NET4.0C; .NET4.0E; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";
    return request;
}

bool downloadToFile(net::Request request, const std::string& file)
{
    // Streamed beside the target, which it replaces only once the whole body has arrived.
    base::AtomicFile out(file);
    if (!out.open())
        return false;
    request.bodySink = [&out](const char* data, std::size_t size) { return out.write(data, size); };
    const net::Response response = net::perform(request);
    return response.ok && out.commit();
}

std::optional<std::string> componentProgressText(std::int64_t soFar, std::int64_t total)
{
    if (total == 0)
        return std::nullopt;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f",
                  static_cast<double>(soFar) / static_cast<double>(total) * 100.0);
    return "组件加载中(" + std::string(percent) + "%)";
}

base::InstallResult installVerified(const std::string& downloaded, const std::string& signatureText,
                                    const std::string& publisherKey, const std::string& name,
                                    const std::string& listedVersion, const std::string& target)
{
    return base::installVerifiedFile(
        downloaded, crypto::statementCheck(signatureText, publisherKey, name, listedVersion),
        target, base::FileMode::Executable);
}

} // namespace online
