/*
 * Copies the bodies of responses whose address contains the capture pattern and hands them on as
 * text. GetResourceResponseFilter arms the filter and notes the expected size, then
 * Filter_OnFilter passes bytes through while appending them to FStream. A body moves to FFinished
 * when its length is reached, its input ends or ResourceLoadComplete arrives. The posted message
 * has the owner's thread run StreamCopyComplete, which decodes the queued bodies and keeps those
 * holding the marker. The buffers and the pattern share one non-recursive mutex, FStreamCS.
 */
#include "browser/response_capture.h"

#include "base/myfuns.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>

using namespace browser;

namespace {

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value of a decimal 32-bit signed integer text, as a strict integer parser reads it.
bool parseInt32(const std::string& text, std::int64_t& value)
{
    if (text.empty())
        return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return false;
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        result = result * 10 + (text[i] - '0');
        // Checking at each digit keeps the 64-bit sum from overflowing. One past the maximum
        // passes here so that "-2147483648" parses; the check after the sign is applied rejects
        // "2147483648".
        if (result > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            return false;
    }
    result = negative ? -result : result;
    if (result > std::numeric_limits<std::int32_t>::max())
        return false;
    value = result;
    return true;
}

// Returns the length of the well-formed sequence starting at i, which must be below the size, or 0
// when it is malformed or cut short. Overlong forms fail through min: C0 AF decodes to 0x2F, below
// 0x80. Surrogates fail by range: ED A0 80 decodes to 0xD800.
std::size_t utf8SequenceLength(const std::string& bytes, std::size_t i)
{
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string browser::headerValue(const ResponseHeaders& headers, const std::string& name)
{
    const std::string wanted = lowered(name);
    // With duplicate names the first one wins, and a header with an empty value looks the same as
    // an absent one.
    for (const auto& [key, value] : headers) {
        if (lowered(key) == wanted)
            return value;
    }
    return {};
}

std::string TCefResponse::GetHeaderByName(const std::string& name) const
{
    return headerValue(headers, name);
}

std::string browser::decodeBody(const std::string& bytes)
{
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            valid = false;
            break;
        }
        i += length;
    }
    if (valid)
        return bytes;
#ifdef _WIN32
    // A single malformed sequence makes the whole text be read as ANSI, not just the broken part.
    return platform::utf8FromAnsi(bytes);
#else
    // The system code page is UTF-8 here: reading in it replaces each broken sequence.
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Skipping one byte only keeps an intact character right after the broken one: E2 41
            // becomes U+FFFD followed by "A".
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
#endif
}

GuardedText& GuardedText::operator=(const std::string& text)
{
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(m_lock);
        if (m_text == text)
            return *this;
        m_text = text;
        listener = m_listener;
    }
    // Called from a copy after the lock is released, so a listener may read this text again
    // without deadlocking. Assigning an equal text returned earlier and notifies nobody.
    if (listener)
        listener(text);
    return *this;
}

std::string GuardedText::get() const
{
    std::lock_guard lock(m_lock);
    return m_text;
}

void GuardedText::setChangeListener(std::function<void(const std::string&)> listener)
{
    std::string current;
    {
        std::lock_guard lock(m_lock);
        m_listener = listener;
        current = m_text;
    }
    if (listener)
        listener(current);
}

ResponseCapture::ResponseCapture(CaptureTexts& texts, std::function<void()> postStreamCopyComplete)
    : FFilter(new TCustomResponseFilter), m_texts(texts), m_post(std::move(postStreamCopyComplete))
{
    FFilter->OnFilter = [this](TCustomResponseFilter* sender, const void* in, std::size_t inSize,
                               std::size_t& inRead, void* out, std::size_t outSize,
                               std::size_t& outWritten, TCefResponseFilterStatus& status) {
        Filter_OnFilter(sender, in, inSize, inRead, out, outSize, outWritten, status);
    };
}

ResponseCapture::~ResponseCapture()
{
    // The handler captures this, so it is detached before the reference is given up; a filter that
    // lived on would otherwise call into a destroyed object.
    FFilter->OnFilter = nullptr;
    FFilter->Release();
}

bool ResponseCapture::matchesPatternLocked(const std::string& url) const
{
    // The caller holds FStreamCS, the same mutex get() would lock, so only getLocked() can be used
    // here.
    const std::string& pattern = m_texts.CapturePattern.getLocked();
    return !pattern.empty() && base::trim(url).find(pattern) != std::string::npos;
}

void ResponseCapture::finishBodyLocked()
{
    if (!FStream.empty())
        FFinished.push_back(std::move(FStream));
    // A moved-from string has an unspecified value, so it is cleared explicitly before the next
    // body is appended. Empty bodies are never queued.
    FStream.clear();
}

TCustomResponseFilter* ResponseCapture::GetResourceResponseFilter(const std::string& url,
                                                                  const TCefResponse& response)
{
    std::lock_guard lock(m_texts.FStreamCS);
    if (!matchesPatternLocked(url))
        return nullptr;
    FFilterInit = true;
    CheckResponseHeaders(response);
    // A response that was never finished (its load-complete notice did not come) is kept
    // apart from the new one.
    finishBodyLocked();
    return FFilter;
}

void ResponseCapture::CheckResponseHeaders(const TCefResponse& response)
{
    const ResponseHeaders& headers = response.headers;
    if (!base::trim(lowered(headerValue(headers, "Content-Encoding"))).empty()) {
        // Content-Length counts encoded bytes here, so it is not used as the body's size. With -1
        // the filter never ends a body by its length and leaves that to the end of input or to
        // ResourceLoadComplete.
        FRscSize = -1;
        return;
    }
    const std::string transfer = base::trim(lowered(headerValue(headers, "Transfer-Encoding")));
    if (!transfer.empty() && transfer.find("chunked") != std::string::npos) {
        FRscSize = -1;
        return;
    }
    std::int64_t length = 0;
    if (parseInt32(base::trim(headerValue(headers, "Content-Length")), length) && length > 0)
        FRscSize = length;
}

void ResponseCapture::Filter_OnFilter(TCustomResponseFilter*, const void* data_in,
                                      std::size_t data_in_size, std::size_t& data_in_read,
                                      void* data_out, std::size_t data_out_size,
                                      std::size_t& data_out_written,
                                      TCefResponseFilterStatus& status)
{
    std::lock_guard lock(m_texts.FStreamCS);
    if (!FFilterInit)
        return;
    try {
        if (!data_in) {
            data_in_read = 0;
            data_out_written = 0;
            status = RESPONSE_FILTER_DONE;
            // Null input marks the end of the body. It is queued before the message is posted, and
            // no message is posted here if completion was already recorded.
            finishBodyLocked();
            if (!FRscCompleted) {
                FRscCompleted = true;
                m_post();
            }
            return;
        }
        if (data_out) {
            const std::size_t count = std::min(data_in_size, data_out_size);
            std::memcpy(data_out, data_in, count);
            data_out_written = count;
        }
        if (data_in_size > 0) {
            FStream.append(static_cast<const char*>(data_in), data_in_size);
            data_in_read = data_in_size;
        }
        if (FRscCompleted || FRscSize == -1) {
            // With FRscSize 10 and chunks of 6 and 4 bytes, the first chunk asks for more and the
            // second reaches 10, which queues the body and posts. An unknown size keeps asking for
            // more.
            status = RESPONSE_FILTER_NEED_MORE_DATA;
        } else if (static_cast<std::int64_t>(FStream.size()) == FRscSize) {
            FRscCompleted = true;
            finishBodyLocked();
            // Runs with FStreamCS held, so the callback must only post: calling StreamCopyComplete
            // directly would lock the mutex twice.
            m_post();
            status = RESPONSE_FILTER_DONE;
        } else {
            status = RESPONSE_FILTER_NEED_MORE_DATA;
        }
    } catch (const std::exception&) {
        status = RESPONSE_FILTER_ERROR;
    }
}

void ResponseCapture::ResourceLoadComplete(const std::string& url, TUrlRequestStatus status)
{
    std::lock_guard lock(m_texts.FStreamCS);
    if (!matchesPatternLocked(url))
        return;
    if (!FRscCompleted && status == TUrlRequestStatus::Success && !FStream.empty())
        FRscCompleted = true;
    // Leftover bytes are queued whatever the status. The message is posted even when nothing was
    // left; StreamCopyComplete then just finds an empty queue.
    finishBodyLocked();
    m_post();
}

void ResponseCapture::StreamCopyComplete()
{
    std::deque<std::string> bodies;
    {
        std::lock_guard lock(m_texts.FStreamCS);
        // Swapping takes all finished bodies at once and keeps the lock short, so decoding does
        // not hold up the network thread. One message may therefore serve several bodies, and a
        // later one may find none.
        bodies.swap(FFinished);
    }
    // Decoding and the marker test touch only window-thread texts. An empty marker accepts
    // nothing.
    if (m_texts.CaptureMarker.empty())
        return;
    for (const auto& bytes : bodies) {
        std::string text = decodeBody(bytes);
        if (text.find(m_texts.CaptureMarker) != std::string::npos) {
            // When several bodies hold the marker, the last one stays in CapturedText while the
            // counter grows once for each.
            m_texts.CapturedText = std::move(text);
            ++m_texts.CapturedTextAccepted;
        }
    }
}
