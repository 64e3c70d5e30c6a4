#pragma once

// Fetches one media file the way a desktop browser coming from the site's home page would,
// streaming the body into a temporary file in the target's folder that replaces the target
// only once the whole body has arrived, and only when it is media: an empty body, a text or
// HTML page (a site's error page served with 200), or a body whose first bytes are not of the
// part's kinds (media_kind.h) is not kept. On any failure no file is left under the target
// name and the temporary file is gone. A time-out, a broken connection or a 5xx answer is tried
// again after a pause, resuming the partial file where the server allows it; the whole length
// the server announced must arrive. Qt-free; the caller's callbacks show progress and keep its
// window alive.

#include "download/media_kind.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net {
class TransferSet;
}

namespace download {

struct FetchOptions
{
    std::chrono::milliseconds readTimeout{100000};
    std::chrono::milliseconds connectTimeout{30000};
    // A body smaller than this is not kept (0 = keep every body, empty ones included).
    std::int64_t minimumBytes = 0;
    // An extra PEM bundle of trusted roots (test rigs); VIDHARBOR_CA_FILE is read as well.
    std::string extraCaFile;
    // Test mode: when set, a failure is recorded in this folder (writeFetchErrorLog).
    std::string errorLogDir;
    // The proxy setting, as net::Request::proxy takes it.
    std::string proxy;
    // What the body must be; a body of another kind is refused once its first bytes are in.
    MediaPart part = MediaPart::Any;
    // The pauses before the further tries of an address after a time-out, a broken or reset
    // connection or a 5xx answer; as many further tries as pauses. Other failures (403, 404 …)
    // are not tried again. A further try asks for the rest of the partial file (Range, with
    // If-Range naming the first answer's ETag or Last-Modified) and starts again from the
    // first byte when the server sends the whole file instead.
    std::vector<std::chrono::milliseconds> retryPauses{std::chrono::seconds(1),
                                                       std::chrono::seconds(3)};
};

struct FetchEvents
{
    // The whole file's announced length (0 when none), when its first bytes come; again when a
    // further try starts the file afresh. Progress counts the bytes of the file so far, resumed
    // ones included; the end is told once.
    std::function<void(std::int64_t announced)> onBegin;
    std::function<void(std::int64_t soFar)> onProgress;
    std::function<void()> onEnd;
    std::function<void()> onIdle; // at least every 100 ms while the transfer waits or pauses
    // Polled with onIdle; true aborts the transfer, or the pause before a further try, at once
    // (its temporary file removed).
    std::function<bool()> cancelRequested;
};

struct FetchResult
{
    bool ok = false;
    bool tooSmall = false; // complete, but under minimumBytes, so not kept
    std::int64_t bytes = 0;
    std::string error;       // the reason when !ok
    std::string reason;      // the same for the user, in the log's words ("HTTP 404", "超时" …)
    std::string contentType; // the Content-Type of the final answer, as it came
    bool tlsFailed = false;  // the secure connection could not be made
    MediaKind kind = MediaKind::None; // what the body's first bytes showed
};

// Why a fetch failed, as the log tells it.
enum class FetchFailure
{
    Status,     // with the final HTTP status
    Connect,    // "连接失败"
    Timeout,    // "超时"
    BadAddress, // "地址无效"
    DiskFull,   // "磁盘已满"
    Unwritable, // "无法写入"
    NotMedia,   // "不是媒体文件": an empty body, a text or HTML page, a body not of its part
    Cancelled,  // "已停止": the caller aborted the transfer
};
std::string fetchReasonText(FetchFailure failure, long status = 0);

FetchResult fetchFile(const std::string& url, const std::string& referer, const std::string& target,
                      const FetchOptions& options = {}, const FetchEvents& events = {});

// The transfers of one item at once, and of all items saved at once together.
inline constexpr std::size_t kMostTransfersPerItem = 4;
inline constexpr std::size_t kMostTransfersInAll = 8;

// Several fetches at once on the calling thread, each as fetchFile makes it (its tries, pauses,
// checks and temporary file), at most `mostAtOnce` of them begun at a time; the others wait in
// the order they were added, except that one added when another has just ended goes first (a
// part's next address keeps its place). The events are those of all the fetches together:
// the announced lengths and the bytes so far of every fetch begun that has not failed, told
// again when a fetch begins; the end once, when the last has ended. A cancel ends every
// running fetch, pause and waiting fetch at once ("已停止").
class FetchGroup
{
public:
    explicit FetchGroup(FetchEvents events, std::size_t mostAtOnce = kMostTransfersPerItem);
    ~FetchGroup();
    FetchGroup(const FetchGroup&) = delete;
    FetchGroup& operator=(const FetchGroup&) = delete;

    using Done = std::function<void(const FetchResult&)>;
    // `done` runs from run() once the fetch has ended; it may add further fetches.
    void add(const std::string& url, const std::string& referer, const std::string& target,
             const FetchOptions& options, Done done);
    // Runs until every fetch added, and every one added meanwhile, has ended.
    void run();
    // Whether the group was cancelled.
    bool cancelled() const { return m_cancelled; }

    struct Fetch;

private:
    void fill();
    void cancelAll();
    void concluded(Fetch& fetch);
    void started(Fetch& fetch, std::int64_t announced);
    void progressed(Fetch& fetch, std::int64_t soFar);
    std::int64_t sum(std::int64_t Fetch::*field) const;
    void tellBegin();
    void tellProgress();

    FetchEvents m_events;
    std::size_t m_mostAtOnce;
    std::unique_ptr<net::TransferSet> m_set;
    std::deque<std::unique_ptr<Fetch>> m_waiting;
    std::vector<std::unique_ptr<Fetch>> m_running; // begun: transferring or pausing
    std::vector<std::unique_ptr<Fetch>> m_ended;   // kept until run() returns
    bool m_cancelled = false;
    bool m_begun = false;
    bool m_inDone = false;
};

// The test-mode record of the last failed fetch: LogDir + "errormessage_downpic.txt",
// one line, the message immediately followed by the address; replaced by each failure.
void writeFetchErrorLog(const std::string& logDir, const std::string& message,
                        const std::string& url);

// "37.50%": the share of `total` that `soFar` is, with two decimals.
std::string progressPercentText(std::int64_t soFar, std::int64_t total);

} // namespace download
