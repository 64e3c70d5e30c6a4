#include "online/downloads.h"

#include "crypto/signature.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace online {

http::Request ComponentRequest(const std::string& url)
{
    http::Request request;
    request.url = url;
    request.version = http::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(200000);
    request.headers = {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}};
    request.userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    return request;
}

http::Request RemoteToolRequest(const std::string& url)
{
    http::Request request;
    request.url = url;
    request.version = http::HttpVersion::Http11;
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(600000);
    request.headers = {{"Accept", "*/*"}};
    request.userAgent =
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; InfoPath.2; .NET CLR "
        "2.0.50727; .NET4.0C; .NET4.0E; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";
    return request;
}

bool DownloadToFile(http::Request request, const std::string& file)
{
    request.bodySink = nullptr;
    const http::Response response = http::perform(request);
    if (!response.ok)
        return false;
    // Written beside the target first, so a failed write never leaves half a file behind.
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(part, file, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

std::optional<std::string> ComponentProgressText(std::int64_t soFar, std::int64_t total)
{
    if (total == 0)
        return std::nullopt;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.2f",
                  static_cast<double>(soFar) / static_cast<double>(total) * 100.0);
    return "组件加载中(" + std::string(percent) + "%)";
}

std::string FetchSignature(const std::string& url, const std::function<void()>& onIdle)
{
    http::Request request;
    request.url = url + ".sig";
    request.maxRedirects = 15;
    request.readTimeout = std::chrono::milliseconds(30000);
    request.onIdle = onIdle;
    const http::Response response = http::perform(request);
    // A signature is a short line of base64; anything large is not one.
    if (!response.ok || response.body.size() > 4096)
        return {};
    return response.body;
}

bool InstallVerified(const std::string& downloaded, const std::string& signatureText,
                     const std::string& publisherKey, const std::string& target)
{
    std::error_code ec;
    if (!fs::is_regular_file(downloaded, ec))
        return false;
    if (!VerifyFileSignature(downloaded, signatureText, publisherKey)) {
        fs::remove(downloaded, ec);
        return false;
    }
    fs::rename(downloaded, target, ec);
    if (ec) {
        fs::remove(downloaded, ec);
        return false;
    }
#ifndef _WIN32
    // Downloaded programs arrive without their execute bits.
    fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
#endif
    return true;
}

} // namespace online
