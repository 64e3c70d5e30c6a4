#include "download/file_fetcher.h"

#include "base/atomic_file.h"
#include "base/myfuns.h"
#include "net/http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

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

// A body the program would save as a video, audio track or picture while it is none.
bool notMedia(std::int64_t bytes, const std::string& contentType)
{
    if (bytes == 0)
        return true;
    const std::string type = lowerAscii(contentType);
    return type.rfind("text/", 0) == 0 || type.find("html") != std::string::npos;
}

std::string headerValue(const std::vector<net::Header>& headers, const std::string& name)
{
    for (const auto& [key, value] : headers)
        if (lowerAscii(key) == name)
            return value;
    return {};
}

// The whole length a 206 answer names ("bytes 100-999/1000"): its first byte, and the total
// (-1 when unknown). False when the header is not of that form.
bool parseContentRange(const std::string& text, std::int64_t& first, std::int64_t& total)
{
    long long a = 0, b = 0;
    char tail[24] = {};
    if (std::sscanf(text.c_str(), "bytes %lld-%lld/%23s", &a, &b, tail) != 3 || a < 0 || b < a)
        return false;
    first = a;
    total = tail[0] == '*' ? -1 : std::strtoll(tail, nullptr, 10);
    return total == -1 || total > b;
}

std::string durationText(std::chrono::milliseconds ms)
{
    return std::to_string(ms.count()) + " ms";
}

// The file as the tries of one fetch build it: the bytes so far in a temporary file, and what
// the answer that sent them said of the whole, so that a further try can ask for the rest.
class PartialFile
{
public:
    PartialFile(const std::string& target, const FetchOptions& options, const FetchEvents& events)
        : m_target(target), m_options(options), m_events(events)
    {
    }

    bool open() { return restart(); }
    const base::WriteResult& writeResult() const { return m_file->result(); }
    std::int64_t bytes() const { return m_bytes; }
    std::int64_t total() const { return m_total; }
    const std::string& head() const { return m_head; }
    const std::string& contentType() const { return m_contentType; }
    bool refused() const { return m_refused; }
    bool rangeMismatch() const { return m_rangeMismatch; }
    bool commit() { return m_file->commit(); }
    void end()
    {
        if (m_begun && m_events.onEnd)
            m_events.onEnd();
    }

    // What the next try asks for: the rest, when the bytes so far can be matched to the file.
    std::vector<net::Header> requestHeaders() const
    {
        std::vector<net::Header> headers{{"Accept", "*/*"}};
        if (m_bytes > 0 && !m_validator.empty()) {
            headers.emplace_back("Range", "bytes=" + std::to_string(m_bytes) + "-");
            headers.emplace_back("If-Range", m_validator);
        }
        return headers;
    }

    // A new try begins; bytes that no validator ties to the file cannot be continued.
    bool beginTry()
    {
        m_refused = m_rangeMismatch = false;
        return (m_bytes == 0 || !m_validator.empty()) || restart();
    }

    // The final answer of a try, before its body: a 206 continues the bytes so far, any other
    // success replaces them.
    bool onResponse(long status, const std::vector<net::Header>& headers)
    {
        if (status == 206) {
            // Some hosts answer every request with a range, the first one from byte 0 too.
            std::int64_t first = 0, total = -1;
            if (!parseContentRange(headerValue(headers, "content-range"), first, total) ||
                first != m_bytes ||
                (m_bytes > 0 &&
                 (m_validator.empty() || (total >= 0 && m_total >= 0 && total != m_total)))) {
                m_rangeMismatch = true;
                return false;
            }
            if (m_bytes == 0)
                takeFileHeaders(headers);
            if (total >= 0)
                m_total = total;
            begin();
            return true;
        }
        if (m_bytes > 0 && !restart())
            return false;
        takeFileHeaders(headers);
        const std::string length = headerValue(headers, "content-length");
        m_total = length.empty() ? -1 : std::strtoll(length.c_str(), nullptr, 10);
        begin();
        return true;
    }

    // The first bytes tell the body's kind; one of another kind than the part's is refused as
    // soon as they are in, not after the whole of it.
    bool write(const char* data, std::size_t size)
    {
        if (m_head.size() < kMediaHeadBytes) {
            m_head.append(data, std::min(size, kMediaHeadBytes - m_head.size()));
            if (m_head.size() == kMediaHeadBytes &&
                !partAccepts(m_options.part, sniffMediaKind(m_head))) {
                m_refused = true;
                return false;
            }
        }
        if (!m_file->write(data, size))
            return false;
        m_bytes += static_cast<std::int64_t>(size);
        return true;
    }

    void progress()
    {
        if (m_events.onProgress)
            m_events.onProgress(m_bytes);
    }

    // The bytes so far cannot be continued (the server changed the file or refused the range).
    bool restart()
    {
        m_file = std::make_unique<base::AtomicFile>(m_target);
        m_bytes = 0;
        m_total = -1;
        m_head.clear();
        m_validator.clear();
        m_afresh = true;
        return m_file->open();
    }

private:
    // What the answer that starts the file says of it.
    void takeFileHeaders(const std::vector<net::Header>& headers)
    {
        m_contentType = headerValue(headers, "content-type");
        const std::string etag = headerValue(headers, "etag");
        // A weak tag may not stand for the bytes themselves.
        m_validator = !etag.empty() && etag.rfind("W/", 0) != 0
                          ? etag
                          : headerValue(headers, "last-modified");
    }

    void begin()
    {
        if (m_begun && !m_afresh)
            return;
        m_begun = true;
        m_afresh = false;
        if (m_events.onBegin)
            m_events.onBegin(std::max<std::int64_t>(m_total, 0));
    }

    std::string m_target;
    const FetchOptions& m_options;
    const FetchEvents& m_events;
    std::unique_ptr<base::AtomicFile> m_file;
    std::int64_t m_bytes = 0;
    std::int64_t m_total = -1; // the whole file's length as announced, -1 when not
    std::string m_head;
    std::string m_contentType;
    std::string m_validator; // ETag or Last-Modified of the answer the bytes came from
    bool m_refused = false;
    bool m_rangeMismatch = false;
    bool m_begun = false;
    bool m_afresh = false; // the bytes so far were dropped since the progress began
};

// How one try ended.
struct TryOutcome
{
    bool complete = false; // every byte announced is in the file
    bool retry = false;    // worth another try after a pause
    std::string error;
    std::string reason;
    bool tlsFailed = false;
};

net::Request tryRequest(const std::string& url, const std::string& referer, PartialFile& file,
                        const FetchOptions& options)
{
    net::Request request;
    request.url = url;
    request.version = net::HttpVersion::Http10;
    request.maxRedirects = 15;
    request.readTimeout = options.readTimeout;
    request.connectTimeout = options.connectTimeout;
    request.headers = file.requestHeaders();
    request.referer = referer;
    request.userAgent = net::kDesktopUserAgent;
    request.minTls = net::TlsVersion::Tls10;
    request.maxTls = net::TlsVersion::Tls13;
    request.extraCaFile = options.extraCaFile;
    request.proxy = options.proxy;
    request.onResponse = [&file](long status, const std::vector<net::Header>& headers) {
        return file.onResponse(status, headers);
    };
    request.bodySink = [&file](const char* data, std::size_t size) {
        return file.write(data, size);
    };
    request.onProgress = [&file](std::int64_t) { file.progress(); };
    return request;
}

// How a try that reached the server ended.
TryOutcome outcomeOf(const net::Response& response, PartialFile& file)
{
    TryOutcome outcome;
    outcome.tlsFailed = response.tlsFailure;
    if (file.refused())
        return outcome; // not media: the caller says so
    if (file.rangeMismatch()) {
        outcome.error = "The answer did not continue the partial file";
        outcome.reason = fetchReasonText(FetchFailure::Connect);
        outcome.retry = file.restart();
        return outcome;
    }
    if (!response.ok) {
        outcome.error = response.error;
        outcome.reason = responseReason(response, file.writeResult());
        const long status = response.status;
        outcome.retry = response.failure == net::Failure::Timeout || response.cut ||
                        (response.failure == net::Failure::Status && status >= 500);
        // The partial file is no longer there: the next try starts it afresh.
        if (response.failure == net::Failure::Status && status == 416)
            outcome.retry = file.restart();
        return outcome;
    }
    if (file.total() >= 0 && file.bytes() != file.total()) {
        outcome.error = "The answer ended after " + std::to_string(file.bytes()) + " of " +
                        std::to_string(file.total()) + " bytes";
        outcome.reason = fetchReasonText(FetchFailure::Connect);
        outcome.retry = true;
        return outcome;
    }
    outcome.complete = true;
    return outcome;
}

// What the fetch comes to once its last try has ended; the file is kept only when it is media
// of the part's kinds and large enough.
FetchResult resultOf(PartialFile& file, const TryOutcome& outcome, const FetchOptions& options)
{
    FetchResult result;
    result.bytes = file.bytes();
    result.contentType = file.contentType();
    result.tlsFailed = outcome.tlsFailed;
    result.kind = sniffMediaKind(file.head());
    if (file.refused() || (outcome.complete && !partAccepts(options.part, result.kind))) {
        result.error = "The answer is no media file of its kind";
        result.reason = fetchReasonText(FetchFailure::NotMedia);
        return result;
    }
    if (!outcome.complete) {
        result.error = outcome.error;
        result.reason = outcome.reason;
        return result;
    }
    if (notMedia(file.bytes(), file.contentType())) {
        result.error = "The answer is no media file";
        result.reason = fetchReasonText(FetchFailure::NotMedia);
        return result;
    }
    if (options.minimumBytes > 0 && file.bytes() < options.minimumBytes) {
        result.tooSmall = true;
        result.error =
            "The file is smaller than " + std::to_string(options.minimumBytes) + " bytes";
        return result;
    }
    result.ok = file.commit();
    if (!result.ok) {
        result.error = writeError(file.writeResult());
        result.reason = writeReason(file.writeResult());
    }
    return result;
}

using Clock = std::chrono::steady_clock;

// The window is served this often while data streams in (a chunk comes far more often).
constexpr auto kIdleStep = std::chrono::milliseconds(10);
// The longest wait for the network between two turns of the loop.
constexpr auto kLongestWait = std::chrono::milliseconds(50);

} // namespace

// One fetch of a group: its tries one after another, with the pauses between them.
struct FetchGroup::Fetch
{
    Fetch(FetchGroup& g, const std::string& u, const std::string& r, const std::string& t,
          const FetchOptions& o, Done d)
        : group(g), url(u), referer(r), target(t), options(o), done(std::move(d))
    {
        events.onBegin = [this](std::int64_t announced) { group.started(*this, announced); };
        events.onProgress = [this](std::int64_t soFar) { group.progressed(*this, soFar); };
    }

    void begin()
    {
        file = std::make_unique<PartialFile>(target, options, events);
        if (!file->open()) {
            outcome.error = writeError(file->writeResult());
            outcome.reason = writeReason(file->writeResult());
            conclude();
            return;
        }
        tryOnce();
    }

    void tryOnce()
    {
        if (!file->beginTry()) {
            outcome = {};
            outcome.error = writeError(file->writeResult());
            outcome.reason = writeReason(file->writeResult());
            conclude();
            return;
        }
        net::Request request = tryRequest(url, referer, *file, options);
        request.cancelRequested = [this] { return group.m_cancelled; };
        group.m_set->start(std::move(request), [this](net::Response&& response) {
            outcome = outcomeOf(response, *file);
            if (outcome.complete || !outcome.retry || attempt >= options.retryPauses.size()) {
                conclude();
                return;
            }
            pausing = true;
            resumeAt = Clock::now() + options.retryPauses[attempt];
        });
    }

    // Waits out the pause before the next try; returns how long it may still wait.
    Clock::duration pauseLeft()
    {
        if (group.m_cancelled) {
            pausing = false;
            outcome = {};
            outcome.error = "Transfer cancelled before its try after " +
                            durationText(options.retryPauses[attempt]);
            outcome.reason = fetchReasonText(FetchFailure::Cancelled);
            conclude();
            return Clock::duration::max();
        }
        const auto left = resumeAt - Clock::now();
        if (left > Clock::duration::zero())
            return left;
        pausing = false;
        ++attempt;
        tryOnce();
        return Clock::duration::max();
    }

    void conclude()
    {
        if (file) {
            file->end();
            result = resultOf(*file, outcome, options);
        } else {
            result.error = "Transfer cancelled";
            result.reason = fetchReasonText(FetchFailure::Cancelled);
        }
        if (!result.ok && !result.tooSmall && !options.errorLogDir.empty())
            writeFetchErrorLog(options.errorLogDir, result.error, url);
        group.concluded(*this);
    }

    FetchGroup& group;
    std::string url, referer, target;
    FetchOptions options;
    FetchEvents events; // into the group's sums
    Done done;
    std::unique_ptr<PartialFile> file;
    std::size_t attempt = 0;
    TryOutcome outcome;
    bool pausing = false;
    Clock::time_point resumeAt;
    FetchResult result;
    // Its share of the group's progress: counted from its first bytes until it fails.
    bool counted = false;
    std::int64_t announced = 0;
    std::int64_t soFar = 0;
};

FetchGroup::FetchGroup(FetchEvents events, std::size_t mostAtOnce)
    : m_events(std::move(events)), m_mostAtOnce(std::max<std::size_t>(mostAtOnce, 1)),
      m_set(std::make_unique<net::TransferSet>())
{
}

// The transfers end before the fetches whose files they write.
FetchGroup::~FetchGroup()
{
    m_set.reset();
}

void FetchGroup::add(const std::string& url, const std::string& referer, const std::string& target,
                     const FetchOptions& options, Done done)
{
    auto fetch = std::make_unique<Fetch>(*this, url, referer, target, options, std::move(done));
    if (m_inDone)
        m_waiting.push_front(std::move(fetch));
    else
        m_waiting.push_back(std::move(fetch));
}

void FetchGroup::run()
{
    auto lastIdle = Clock::now() - kIdleStep;
    while (!m_waiting.empty() || !m_running.empty()) {
        if (!m_cancelled && m_events.cancelRequested && m_events.cancelRequested())
            cancelAll();
        fill();
        Clock::duration wait = kLongestWait;
        std::vector<Fetch*> pausing;
        for (const auto& fetch : m_running)
            if (fetch->pausing)
                pausing.push_back(fetch.get());
        for (Fetch* fetch : pausing)
            wait = std::min(wait, fetch->pauseLeft());
        const auto waitMs = std::max(std::chrono::ceil<std::chrono::milliseconds>(wait),
                                     std::chrono::milliseconds(1));
        if (m_set->running() > 0)
            m_set->step(waitMs);
        else if (!m_running.empty())
            std::this_thread::sleep_for(std::min<Clock::duration>(waitMs, kIdleStep));
        if (m_events.onIdle && Clock::now() - lastIdle >= kIdleStep) {
            m_events.onIdle();
            lastIdle = Clock::now();
        }
    }
    if (m_begun && m_events.onEnd)
        m_events.onEnd();
    m_begun = false;
    m_ended.clear();
}

void FetchGroup::fill()
{
    while (!m_cancelled && m_running.size() < m_mostAtOnce && !m_waiting.empty()) {
        m_running.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
        m_running.back()->begin();
    }
}

void FetchGroup::cancelAll()
{
    m_cancelled = true;
    while (!m_waiting.empty()) {
        m_running.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
        m_running.back()->conclude();
    }
}

void FetchGroup::concluded(Fetch& fetch)
{
    const auto it = std::find_if(m_running.begin(), m_running.end(),
                                 [&fetch](const auto& f) { return f.get() == &fetch; });
    if (it == m_running.end())
        return;
    m_ended.push_back(std::move(*it));
    m_running.erase(it);
    if (fetch.counted && !fetch.result.ok) {
        fetch.counted = false;
        // The others' share without the failed one's.
        if (std::any_of(m_running.begin(), m_running.end(),
                        [](const auto& f) { return f->counted; })) {
            tellBegin();
            tellProgress();
        }
    }
    m_inDone = true;
    if (fetch.done)
        fetch.done(fetch.result);
    m_inDone = false;
}

void FetchGroup::started(Fetch& fetch, std::int64_t announced)
{
    fetch.counted = true;
    fetch.announced = announced;
    fetch.soFar = 0;
    m_begun = true;
    tellBegin();
    // The others' bytes are already in.
    if (std::any_of(m_running.begin(), m_running.end(),
                    [](const auto& f) { return f->counted && f->soFar > 0; }))
        tellProgress();
}

void FetchGroup::progressed(Fetch& fetch, std::int64_t soFar)
{
    fetch.soFar = soFar;
    tellProgress();
}

std::int64_t FetchGroup::sum(std::int64_t Fetch::*field) const
{
    std::int64_t total = 0;
    for (const auto* list : {&m_running, &m_ended})
        for (const auto& fetch : *list)
            if (fetch->counted)
                total += (*fetch).*field;
    return total;
}

void FetchGroup::tellBegin()
{
    if (m_events.onBegin)
        m_events.onBegin(sum(&Fetch::announced));
}

void FetchGroup::tellProgress()
{
    if (m_events.onProgress)
        m_events.onProgress(sum(&Fetch::soFar));
}

FetchResult fetchFile(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options, const FetchEvents& events)
{
    FetchResult result;
    FetchGroup group(events, 1);
    group.add(url, referer, target, options, [&result](const FetchResult& r) { result = r; });
    group.run();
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
