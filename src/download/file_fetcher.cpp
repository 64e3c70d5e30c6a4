#include "download/file_fetcher.h"

#include "base/atomic_file.h"
#include "base/myfuns.h"
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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

std::string writeReason(const base::WriteResult& write)
{
    return fetchReasonText(write.code == ENOSPC ? FetchFailure::DiskFull
                                                : FetchFailure::Unwritable);
}

std::string responseReason(const net::Response& response, const base::WriteResult& file)
{
    switch (response.failure) {
    case net::Failure::Status:
        return fetchReasonText(FetchFailure::Status, response.status);
    case net::Failure::Timeout:
        return fetchReasonText(FetchFailure::Timeout);
    case net::Failure::BadAddress:
        return fetchReasonText(FetchFailure::BadAddress);
    case net::Failure::Sink:
        return writeReason(file);
    case net::Failure::Cancelled:
        return fetchReasonText(FetchFailure::Cancelled);
    case net::Failure::Connect:
    case net::Failure::TooLarge:
    case net::Failure::Other:
    case net::Failure::None:
        break;
    }
    return fetchReasonText(FetchFailure::Connect);
}

std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string contentTypeOf(const net::Response& response)
{
    for (const auto& [name, value] : response.headers)
        if (lowerAscii(name) == "content-type")
            return value;
    return {};
}

// A body the program would save as a video, audio track or picture while it is none.
bool notMedia(const net::Response& response)
{
    if (response.bytesReceived == 0)
        return true;
    const std::string type = lowerAscii(contentTypeOf(response));
    return type.rfind("text/", 0) == 0 || type.find("html") != std::string::npos;
}

FetchResult fetchInto(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options, const FetchEvents& events)
{
    FetchResult result;
    base::AtomicFile temp(target);
    if (!temp.open()) {
        result.error = writeError(temp.result());
        result.reason = writeReason(temp.result());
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
    request.proxy = options.proxy;
    // The first bytes tell the body's kind; one of another kind than the part's is refused as
    // soon as they are in, not after the whole of it.
    std::string head;
    bool refused = false;
    request.bodySink = [&](const char* data, std::size_t size) {
        if (head.size() < kMediaHeadBytes) {
            head.append(data, std::min(size, kMediaHeadBytes - head.size()));
            if (head.size() == kMediaHeadBytes &&
                !partAccepts(options.part, sniffMediaKind(head))) {
                refused = true;
                return false;
            }
        }
        return temp.write(data, size);
    };
    request.onBegin = events.onBegin;
    request.onProgress = events.onProgress;
    request.onEnd = events.onEnd;
    request.onIdle = events.onIdle;
    request.cancelRequested = events.cancelRequested;

    const net::Response response = net::perform(request);
    result.bytes = response.bytesReceived;
    result.contentType = contentTypeOf(response);
    result.tlsFailed = response.tlsFailure;
    result.kind = sniffMediaKind(head);
    if (refused || (response.ok && !partAccepts(options.part, result.kind))) {
        result.error = "The answer is no media file of its kind";
        result.reason = fetchReasonText(FetchFailure::NotMedia);
        return result;
    }
    if (!response.ok) {
        result.error = response.error;
        result.reason = responseReason(response, temp.result());
        return result;
    }
    if (notMedia(response)) {
        result.error = "The answer is no media file";
        result.reason = fetchReasonText(FetchFailure::NotMedia);
        return result;
    }
    if (options.minimumBytes > 0 && response.bytesReceived < options.minimumBytes) {
        result.tooSmall = true;
        result.error =
            "The file is smaller than " + std::to_string(options.minimumBytes) + " bytes";
        return result;
    }
    result.ok = temp.commit();
    if (!result.ok) {
        result.error = writeError(temp.result());
        result.reason = writeReason(temp.result());
    }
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

std::string fetchReasonText(FetchFailure failure, long status)
{
    switch (failure) {
    case FetchFailure::Status:
        return "HTTP " + std::to_string(status);
    case FetchFailure::Connect:
        return "连接失败";
    case FetchFailure::Timeout:
        return "超时";
    case FetchFailure::BadAddress:
        return "地址无效";
    case FetchFailure::DiskFull:
        return "磁盘已满";
    case FetchFailure::Unwritable:
        return "无法写入";
    case FetchFailure::NotMedia:
        return "不是媒体文件";
    case FetchFailure::Cancelled:
        return "已停止";
    }
    return {};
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
