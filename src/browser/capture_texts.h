#pragma once

// The texts the batch driver shares with the browser's response capture and page source.
// CapturePattern is read on the browser's network thread, so it is only ever read and written
// under FStreamCS (the program's one lock); the other three are window-thread texts.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Guards the capture buffer of the main window and CapturePattern.
extern std::mutex FStreamCS;

// A text that takes FStreamCS for every read and write.
class GuardedText
{
public:
    GuardedText& operator=(const std::string& text);
    operator std::string() const { return get(); }
    std::string get() const;
    bool empty() const { return get().empty(); }
    void clear() { *this = std::string(); }
    // For callers that already hold FStreamCS.
    const std::string& getLocked() const { return m_text; }

    // Called (outside the lock) after every change; the browser layer uses it to start or stop
    // pausing responses.
    void setChangeListener(std::function<void(const std::string&)> listener);

private:
    std::string m_text;
    std::function<void(const std::string&)> m_listener;
};

// A response is captured when its trimmed request address contains this text; empty captures
// nothing.
extern GuardedText CapturePattern;
// A captured body is accepted only when it contains this text.
extern std::string CaptureMarker;
// The last accepted body.
extern std::string CapturedText;
// Grows by one at every body accepted into CapturedText (window thread), so that a wait can
// tell that one came without comparing texts.
extern std::uint64_t CapturedTextAccepted;
// The last main-frame source the browser delivered.
extern std::string PageSourceText;
