#include "download/file_fetcher.h"

#include "net/http_client.h"
#include "base/myfuns.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#define vh_getpid _getpid
#else
#include <unistd.h>
#define vh_getpid getpid
#endif

namespace {

namespace fs = std::filesystem;

// A temporary name in the target's folder: short (so it fits wherever the target fits),
// hidden, and unique within the process and between processes.
fs::path temporaryPathFor(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    const std::string name =
        ".vh-" + std::to_string(vh_getpid()) + "-" + std::to_string(++counter) + ".part";
    return target.parent_path() / PathFromUtf8(name);
}

class TemporaryFile
{
public:
    explicit TemporaryFile(fs::path path) : m_path(std::move(path)) {}
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool open(std::string& error)
    {
        errno = 0;
        m_out.open(m_path, std::ios::binary | std::ios::trunc);
        if (!m_out)
            error = std::string("Cannot create the file: ") + std::strerror(errno ? errno : EACCES);
        return static_cast<bool>(m_out);
    }
    bool write(const char* data, std::size_t size)
    {
        m_out.write(data, static_cast<std::streamsize>(size));
        return static_cast<bool>(m_out);
    }
    // Closes and moves the file over `target`; on failure the temporary file is removed.
    bool commit(const fs::path& target, std::string& error)
    {
        m_out.close();
        if (m_out.fail()) {
            error = "Could not write the received data";
            return false;
        }
        std::error_code ec;
        fs::rename(m_path, target, ec);
        if (ec) {
            error = "Cannot write the file: " + ec.message();
            return false;
        }
        m_path.clear();
        return true;
    }
    void discard()
    {
        if (m_path.empty())
            return;
        if (m_out.is_open())
            m_out.close();
        std::error_code ec;
        fs::remove(m_path, ec);
        m_path.clear();
    }

private:
    fs::path m_path;
    std::ofstream m_out;
};

FetchResult fetchInto(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options, const FetchEvents& events)
{
    FetchResult result;
    const fs::path targetPath = PathFromUtf8(target);
    TemporaryFile temp(temporaryPathFor(targetPath));
    if (!temp.open(result.error))
        return result;

    http::Request request;
    request.url = url;
    request.version = http::HttpVersion::Http10;
    request.maxRedirects = 15;
    request.readTimeout = options.readTimeout;
    request.connectTimeout = options.connectTimeout;
    request.headers = {{"Accept", "*/*"}};
    request.referer = referer;
    request.userAgent = http::kDesktopUserAgent;
    request.minTls = http::TlsVersion::Tls10;
    request.maxTls = http::TlsVersion::Tls13;
    request.extraCaFile = options.extraCaFile;
    request.bodySink = [&temp](const char* data, std::size_t size) {
        return temp.write(data, size);
    };
    request.onBegin = events.onBegin;
    request.onProgress = events.onProgress;
    request.onEnd = events.onEnd;
    request.onIdle = events.onIdle;

    const http::Response response = http::perform(request);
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
    result.ok = temp.commit(targetPath, result.error);
    return result;
}

} // namespace

FetchResult FetchFile(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options, const FetchEvents& events)
{
    FetchResult result = fetchInto(url, referer, target, options, events);
    if (!result.ok && !result.tooSmall && !options.errorLogDir.empty())
        WriteFetchErrorLog(options.errorLogDir, result.error, url);
    return result;
}

void WriteFetchErrorLog(const std::string& logDir, const std::string& message,
                        const std::string& url)
{
    // A diagnostic aid only: a log that cannot be written does not change the fetch's outcome.
    try {
        EnsureFolder(logDir);
        WriteTextFile(message + url, logDir + "errormessage_downpic.txt");
    } catch (const std::exception&) {
    }
}

std::string ProgressPercentText(std::int64_t soFar, std::int64_t total)
{
    if (total == 0)
        return {};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2f%%",
                  static_cast<double>(soFar) / static_cast<double>(total) * 100.0);
    return buffer;
}
