#include "browser/devtools_connection.h"

#include "browser/browser_log.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace browser {

namespace {

// VIDHARBOR_DEVTOOLS_TRACE=1 logs the start of every message, for diagnosing a browser.
bool tracing()
{
    static const bool on = [] {
        const char* value = std::getenv("VIDHARBOR_DEVTOOLS_TRACE");
        return value && *value && *value != '0';
    }();
    return on;
}

void trace(const char* direction, const std::string& text)
{
    if (tracing())
        logBrowser(std::string(direction) + " " + text.substr(0, 400));
}

} // namespace

DevToolsConnection::DevToolsConnection(std::unique_ptr<BrowserProcess> process,
                                       EventHandler onEvent, GoneHandler onGone)
    : m_process(std::move(process)), m_onEvent(std::move(onEvent)), m_onGone(std::move(onGone)),
      m_reader([this] { readLoop(); })
{
}

DevToolsConnection::~DevToolsConnection()
{
    if (!m_process->waitForExit(0))
        m_process->kill();
    if (m_reader.joinable())
        m_reader.join();
}

bool DevToolsConnection::write(int id, const std::string& method, const Json& params,
                               const std::string& sessionId)
{
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    trace("->", text);
    text.push_back('\0');
    std::lock_guard lock(m_writeMutex);
    if (!m_connected)
        return false;
    return m_process->write(text.data(), text.size());
}

bool DevToolsConnection::send(const std::string& method, const Json& params,
                              const std::string& sessionId)
{
    return write(m_nextId++, method, params, sessionId);
}

CommandResult DevToolsConnection::call(const std::string& method, const Json& params,
                                       const std::string& sessionId, int timeoutMs)
{
    const int id = m_nextId++;
    auto pending = std::make_shared<Pending>();
    pending->sessionId = sessionId;
    {
        std::lock_guard lock(m_pendingMutex);
        if (!sessionId.empty() && m_abandoned.count(sessionId) > 0)
            return {false, {}, "the page was given up"};
        m_pending[id] = pending;
    }
    if (!write(id, method, params, sessionId)) {
        std::lock_guard lock(m_pendingMutex);
        m_pending.erase(id);
        return {false, {}, "the browser has gone"};
    }
    std::unique_lock lock(m_pendingMutex);
    const bool answered = m_answered.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                              [&] { return pending->done; });
    m_pending.erase(id);
    if (!answered)
        return {false, {}, method + ": no answer in time", true};
    return pending->result;
}

void DevToolsConnection::readLoop()
{
    std::vector<char> buffer(256 * 1024);
    std::string message;
    for (;;) {
        const auto n = m_process->read(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        const char* begin = buffer.data();
        const char* end = begin + n;
        for (const char* p = begin; p < end;) {
            const char* nul = static_cast<const char*>(std::memchr(p, '\0', end - p));
            if (!nul) {
                message.append(p, end);
                break;
            }
            if (message.empty()) {
                handleMessage(p, nul - p);
            } else {
                message.append(p, nul);
                handleMessage(message.data(), message.size());
                message.clear();
            }
            p = nul + 1;
        }
    }
    {
        std::lock_guard lock(m_writeMutex);
        m_connected = false;
    }
    failPending("the browser has gone");
    if (m_onGone)
        m_onGone();
}

void DevToolsConnection::handleMessage(const char* data, std::size_t size)
{
    if (tracing())
        trace("<-", std::string(data, size));
    Json message = Json::parse(data, data + size, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        logBrowser("skipped a message that is not a JSON object (" + std::to_string(size) +
                   " bytes)");
        return;
    }
    const auto id = message.find("id");
    if (id != message.end()) {
        if (!id->is_number_integer()) {
            logBrowser("skipped an answer with an id that is not a number");
            return;
        }
        std::lock_guard lock(m_pendingMutex);
        auto it = m_pending.find(id->get<int>());
        if (it == m_pending.end())
            return; // an answer to a command sent without waiting
        auto& result = it->second->result;
        if (auto error = message.find("error"); error != message.end()) {
            result.ok = false;
            result.error = error->is_object() ? error->value("message", std::string("error"))
                                              : std::string("error");
        } else {
            result.ok = true;
            result.result = message.value("result", Json::object());
        }
        it->second->done = true;
        m_answered.notify_all();
        return;
    }
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        logBrowser("skipped a message that is neither an answer nor an event");
        return;
    }
    const auto sessionIt = message.find("sessionId");
    const std::string sessionId =
        sessionIt != message.end() && sessionIt->is_string() ? sessionIt->get<std::string>() : "";
    Json params = message.value("params", Json::object());
    if (!params.is_object()) {
        logBrowser("skipped event " + method->get<std::string>() + " without parameters");
        return;
    }
    if (!m_onEvent)
        return;
    try {
        m_onEvent(method->get<std::string>(), params, sessionId);
    } catch (const std::exception& e) {
        logBrowser("skipped event " + method->get<std::string>() + ": " + e.what());
    }
}

void DevToolsConnection::failSession(const std::string& sessionId, const std::string& why)
{
    std::lock_guard lock(m_pendingMutex);
    for (auto& [id, pending] : m_pending) {
        if (pending->sessionId == sessionId && !pending->done) {
            pending->done = true;
            pending->result = {false, {}, why};
        }
    }
    m_answered.notify_all();
}

void DevToolsConnection::abandonSession(const std::string& sessionId, const std::string& why)
{
    {
        std::lock_guard lock(m_pendingMutex);
        m_abandoned.insert(sessionId);
    }
    failSession(sessionId, why);
}

void DevToolsConnection::takeBackSession(const std::string& sessionId)
{
    std::lock_guard lock(m_pendingMutex);
    m_abandoned.erase(sessionId);
}

void DevToolsConnection::failPending(const std::string& why)
{
    std::lock_guard lock(m_pendingMutex);
    for (auto& [id, pending] : m_pending) {
        pending->done = true;
        pending->result = {false, {}, why};
    }
    m_answered.notify_all();
}

} // namespace browser
