#pragma once

// The main window's capture of one chosen response: which responses are filtered, the copy of
// their bytes, when a body counts as complete, and taking it over on the window thread. The
// network-thread half runs under FStreamCS; the window thread is told by a posted "stream
// copy complete" message (the `post` callback), never by a direct call.

#include "browser/ResponseFilterUnit.h"

#include <cstdint>
#include <deque>
#include <functional>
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

class ResponseCapture
{
public:
    // `postStreamCopyComplete` posts the $8B00 message to the main window; it may be called
    // with FStreamCS held.
    explicit ResponseCapture(std::function<void()> postStreamCopyComplete);
    ~ResponseCapture();
    ResponseCapture(const ResponseCapture&) = delete;
    ResponseCapture& operator=(const ResponseCapture&) = delete;

    // Network thread: the filter for this response, or null when it is not captured.
    TCustomResponseFilter* GetResourceResponseFilter(const std::string& url,
                                                     const TCefResponse& response);
    // Network thread: the request has finished.
    void ResourceLoadComplete(const std::string& url, TUrlRequestStatus status);
    // Window thread: takes the finished bodies over into CapturedText (see CaptureMarker).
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

    std::function<void()> m_post;
};

// A header value by name, ignoring the name's letter case; empty when absent.
std::string headerValue(const ResponseHeaders& headers, const std::string& name);
// Text of possibly malformed UTF-8: valid text as it is, otherwise read in the system's ANSI
// code page.
std::string decodeBody(const std::string& bytes);

} // namespace browser
