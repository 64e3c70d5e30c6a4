#include "download/file_fetcher.h"

#include "base/atomic_file.h"
#include "base/myfuns.h"
#include "net/http_client.h"

#include <cstdio>
#include <stdexcept>

namespace download {

namespace {

// The fetcher's own wording of a failed write.
std::string writeError(const base::WriteResult& write)
{
    switch (write.failed) {
    case base::WriteStep::Create:
        return "Cannot create the file: " + write.reason;
    case base::WriteStep::Write:
        return "Could not write the received data";
    case base::WriteStep::Replace:
        return "Cannot write the file: " + write.reason;
    case base::WriteStep::None:
        break;
    }
    return {};
}

FetchResult fetchInto(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options, const FetchEvents& events)
{
    FetchResult result;
    base::AtomicFile temp(target);
    if (!temp.open()) {
        result.error = writeError(temp.result());
        return result;
    }

    net::Request request;
    request.url = url;
    request.version = net::HttpVersion::Http10;
    request.maxRedirects = 15;
    request.readTimeout = options.readTimeout;
    request.connectTimeout = options.connectTimeout;
    request.headers = {{"Accept", "*/*"}};
    request.referer = referer;
    request.userAgent = net::kDesktopUserAgent;
    request.minTls = net::TlsVersion::Tls10;
    request.maxTls = net::TlsVersion::Tls13;
    request.extraCaFile = options.extraCaFile;
    request.bodySink = [&temp](const char* data, std::size_t size) {
        return temp.write(data, size);
    };
    request.onBegin = events.onBegin;
    request.onProgress = events.onProgress;
    request.onEnd = events.onEnd;
    request.onIdle = events.onIdle;

    const net::Response response = net::perform(request);
    result.bytes = response.bytesReceived;
    if (!response.ok) {
        result.error = response.error;
        return result;
    }
    if (options.minimumBytes > 0 && response.bytesReceived < options.minimumBytes) {
        result.tooSmall = true;
        result.error =
            "The file is smaller than " + std::to_string(options.minimumBytes) + " bytes";
        return result;
    }
    result.ok = temp.commit();
    if (!result.ok)
        result.error = writeError(temp.result());
    return result;
}

} // namespace

FetchResult fetchFile(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options, const FetchEvents& events)
{
    FetchResult result = fetchInto(url, referer, target, options, events);
    if (!result.ok && !result.tooSmall && !options.errorLogDir.empty())
        writeFetchErrorLog(options.errorLogDir, result.error, url);
    return result;
}

void writeFetchErrorLog(const std::string& logDir, const std::string& message,
                        const std::string& url)
{
    // A diagnostic aid only: a log that cannot be written does not change the fetch's outcome.
    try {
        EnsureFolder(logDir);
        WriteTextFile(message + url, logDir + "errormessage_downpic.txt");
    } catch (const std::exception&) {
    }
}

std::string progressPercentText(std::int64_t soFar, std::int64_t total)
{
    if (total == 0)
        return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2f%%",
                  static_cast<double>(soFar) / static_cast<double>(total) * 100.0);
    return buffer;
}

} // namespace download
