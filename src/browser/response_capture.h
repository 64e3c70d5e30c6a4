#pragma once

// The capture of one chosen response of one page: which responses are filtered, the copy of
// their bytes, when a body counts as complete, and taking it over on the owner's thread. The
// network-thread half runs under FStreamCS; the owner's thread is told by a posted "stream
// copy complete" message (the `post` callback), never by a direct call.

#include "browser/ResponseFilterUnit.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

// A response's headers as the browser hands them over with the choice of a filter.
class TCefResponse
{
public:
    ResponseHeaders headers;
    // The value of a header, ignoring the name's letter case; empty when absent.
    std::string GetHeaderByName(const std::string& name) const;
};

// The request's final state, as the browser reports it with load complete.
enum class TUrlRequestStatus
{
    Unknown,
    Success,
    IoPending,
    Canceled,
    Failed
};

namespace browser {

// A text that takes its lock for every read and write.
class GuardedText
{
public:
    explicit GuardedText(std::mutex& lock) : m_lock(lock) {}
    GuardedText& operator=(const std::string& text);
    operator std::string() const { return get(); }
    std::string get() const;
    bool empty() const { return get().empty(); }
    void clear() { *this = std::string(); }
    // For callers that already hold the lock.
    const std::string& getLocked() const { return m_text; }

    // Called (outside the lock) after every change and once when set; the browser layer uses
    // it to start or stop pausing responses.
    void setChangeListener(std::function<void(const std::string&)> listener);

private:
    std::mutex& m_lock;
    std::string m_text;
    std::function<void(const std::string&)> m_listener;
};

// The texts a batch shares with one page's response capture and page source. CapturePattern
// is read on the browser's network thread, so it is only ever read and written under
// FStreamCS; the others belong to the owner's thread.
struct CaptureTexts
{
    // Guards the capture buffers and CapturePattern.
    std::mutex FStreamCS;
    // A response is captured when its trimmed request address contains this text; empty
    // captures nothing.
    GuardedText CapturePattern{FStreamCS};
    // A captured body is accepted only when it contains this text.
    std::string CaptureMarker;
    // The last accepted body.
    std::string CapturedText;
    // Grows by one at every body accepted into CapturedText, so that a wait can tell that one
    // came without comparing texts.
    std::uint64_t CapturedTextAccepted = 0;
    // The last main-frame source the browser delivered.
    std::string PageSourceText;
};

class ResponseCapture
{
public:
    // `postStreamCopyComplete` posts the $8B00 message to the owner's thread; it may be called
    // with FStreamCS held. The texts outlive the capture.
    ResponseCapture(CaptureTexts& texts, std::function<void()> postStreamCopyComplete);
    ~ResponseCapture();
    ResponseCapture(const ResponseCapture&) = delete;
    ResponseCapture& operator=(const ResponseCapture&) = delete;

    // Network thread: the filter for this response, or null when it is not captured.
    TCustomResponseFilter* GetResourceResponseFilter(const std::string& url,
                                                     const TCefResponse& response);
    // Network thread: the request has finished.
    void ResourceLoadComplete(const std::string& url, TUrlRequestStatus status);
    // Owner's thread: takes the finished bodies over into CapturedText (see CaptureMarker).
    void StreamCopyComplete();

    // Under FStreamCS: FRscSize from the response's headers.
    void CheckResponseHeaders(const TCefResponse& response);
    // The filter event of FFilter.
    void Filter_OnFilter(TCustomResponseFilter* Sender, const void* data_in,
                         std::size_t data_in_size, std::size_t& data_in_read, void* data_out,
                         std::size_t data_out_size, std::size_t& data_out_written,
                         TCefResponseFilterStatus& status);

    TCustomResponseFilter* FFilter = nullptr;
    // The bytes of the response being received, and the bodies already complete, in order.
    // Each response has a buffer of its own, so two responses never mix.
    std::string FStream;
    std::deque<std::string> FFinished;
    std::int64_t FRscSize = -1;
    bool FRscCompleted = false;
    bool FFilterInit = false;

private:
    bool matchesPatternLocked(const std::string& url) const;
    void finishBodyLocked();

    CaptureTexts& m_texts;
    std::function<void()> m_post;
};

// A header value by name, ignoring the name's letter case; empty when absent.
std::string headerValue(const ResponseHeaders& headers, const std::string& name);
// Text of possibly malformed UTF-8: valid text as it is, otherwise read in the system's ANSI
// code page.
std::string decodeBody(const std::string& bytes);

} // namespace browser
