#pragma once

// The DevTools protocol over the browser's pipe: numbered commands with waiting answers, and
// events handed to one handler with the session they belong to. A reader thread parses what
// the browser sends; malformed or unexpected messages are logged and skipped.

#include "browser/browser_process.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace browser {

using Json = nlohmann::json;

struct CommandResult
{
    bool ok = false;
    Json result;           // the answer's "result" object when ok
    std::string error;     // the browser's error message, or why no answer came
    bool timedOut = false; // no answer came within the time given
};

class DevToolsConnection
{
public:
    // Called on the reader thread; must return quickly (hand work to a worker thread).
    using EventHandler = std::function<void(const std::string& method, const Json& params,
                                            const std::string& sessionId)>;
    using GoneHandler = std::function<void()>;

    DevToolsConnection(std::unique_ptr<BrowserProcess> process, EventHandler onEvent,
                       GoneHandler onGone);
    ~DevToolsConnection();
    DevToolsConnection(const DevToolsConnection&) = delete;
    DevToolsConnection& operator=(const DevToolsConnection&) = delete;

    // Sends a command and waits for its answer (never call this on the reader thread).
    CommandResult call(const std::string& method, const Json& params = Json::object(),
                       const std::string& sessionId = {}, int timeoutMs = 15000);
    // Sends a command without waiting for its answer; false when the browser has gone.
    bool send(const std::string& method, const Json& params = Json::object(),
              const std::string& sessionId = {});

    // Ends the wait of every command sent to the session: a page whose renderer went away
    // never answers them.
    void failSession(const std::string& sessionId, const std::string& why);
    // The same, and every later command to the session fails at once (its page is given up),
    // until it is taken back.
    void abandonSession(const std::string& sessionId, const std::string& why);
    void takeBackSession(const std::string& sessionId);

    bool connected() const { return m_connected; }
    BrowserProcess& process() { return *m_process; }

private:
    struct Pending
    {
        bool done = false;
        CommandResult result;
        std::string sessionId;
    };

    bool write(int id, const std::string& method, const Json& params, const std::string& sessionId);
    void readLoop();
    void handleMessage(const char* data, std::size_t size);
    void failPending(const std::string& why);

    std::unique_ptr<BrowserProcess> m_process;
    EventHandler m_onEvent;
    GoneHandler m_onGone;
    std::atomic<bool> m_connected{true};
    std::atomic<int> m_nextId{1};
    std::mutex m_writeMutex;
    std::mutex m_pendingMutex;
    std::condition_variable m_answered;
    std::map<int, std::shared_ptr<Pending>> m_pending;
    std::set<std::string> m_abandoned;
    std::thread m_reader;
};

} // namespace browser
