#include "browser/chromium_browser.h"

#include "browser/browser_log.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace browser {
namespace {

constexpr std::size_t kFilterChunk = 64 * 1024;
constexpr auto kProbeInterval = std::chrono::seconds(1);
// Ending a stuck renderer takes a few milliseconds; a browser that cannot do it is stuck.
constexpr auto kCrashWait = std::chrono::seconds(3);

std::string decodeBase64(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            continue; // padding and line breaks
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string stringAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string majorVersion(const std::string& version)
{
    return version.substr(0, version.find('.'));
}

Json userAgentOverride(const std::string& userAgent, const std::string& product)
{
    const std::string full = product.substr(product.find('/') + 1);
    const std::string major = majorVersion(full);
#ifdef _WIN32
    const char* platform = "Windows";
    const char* platformVersion = "10.0.0";
#else
    const char* platform = "Linux";
    const char* platformVersion = "";
#endif
    return {
        {"userAgent", desktopUserAgent(userAgent)},
        {"userAgentMetadata",
         {{"brands", Json::array({{{"brand", "Chromium"}, {"version", major}},
                                  {{"brand", "Not_A Brand"}, {"version", "24"}}})},
          {"fullVersionList", Json::array({{{"brand", "Chromium"}, {"version", full}},
                                           {{"brand", "Not_A Brand"}, {"version", "24.0.0.0"}}})},
          {"platform", platform},
          {"platformVersion", platformVersion},
          {"architecture", "x86"},
          {"model", ""},
          {"mobile", false},
          {"bitness", "64"}}}};
}

TCefResponse responseOf(const Json& params)
{
    TCefResponse response;
    ResponseHeaders& headers = response.headers;
    const auto it = params.find("responseHeaders");
    if (it == params.end() || !it->is_array())
        return response;
    for (const auto& header : *it) {
        if (header.is_object())
            headers.emplace_back(stringAt(header, "name"), stringAt(header, "value"));
    }
    return response;
}

// The main frame's serialised document.
constexpr const char* kPageSourceExpression = "document.documentElement.outerHTML";

// The string a Runtime.evaluate answer holds; empty for any other answer.
std::string evaluatedString(const CommandResult& r)
{
    const auto value = r.ok ? r.result.find("result") : r.result.end();
    if (!r.ok || r.result.contains("exceptionDetails") || value == r.result.end() ||
        !value->is_object() || stringAt(*value, "type") != "string")
        return {};
    return stringAt(*value, "value");
}

// The main frame's source as UTF-8 through a blob of it and the IO domain's stream reads;
// false when any step fails (a page may have replaced Blob, for one).
// `timedOut` tells a page that did not answer within the answer limit.
bool readSourceBlob(DevToolsConnection& conn, const std::string& session, std::string& text,
                    bool& timedOut)
{
    const auto made = conn.call("Runtime.evaluate",
                                {{"expression", "new Blob([" + std::string(kPageSourceExpression) +
                                                    "], {type: 'text/html'})"}},
                                session, kAnswerTimeoutMs);
    timedOut = made.timedOut;
    if (!made.ok || made.result.contains("exceptionDetails"))
        return false;
    const std::string object = stringAt(made.result.value("result", Json::object()), "objectId");
    if (object.empty())
        return false;
    bool complete = false;
    const auto blob = conn.call("IO.resolveBlob", {{"objectId", object}}, session);
    const std::string handle = blob.ok ? "blob:" + stringAt(blob.result, "uuid") : std::string();
    if (blob.ok && handle.size() > 5) {
        text.clear();
        for (int reads = 0; reads < 64; ++reads) {
            auto part = conn.call("IO.read", {{"handle", handle}, {"size", 64 << 20}}, session);
            if (!part.ok)
                break;
            const auto data = part.result.find("data");
            if (data != part.result.end() && data->is_string()) {
                std::string& chunk = data->get_ref<std::string&>();
                if (part.result.value("base64Encoded", false))
                    text += decodeBase64(chunk);
                else if (text.empty())
                    text = std::move(chunk);
                else
                    text += chunk;
            }
            if (part.result.value("eof", false)) {
                complete = true;
                break;
            }
        }
        conn.send("IO.close", {{"handle", handle}}, session);
    }
    conn.send("Runtime.releaseObject", {{"objectId", object}}, session);
    return complete;
}

// A page of its own window: the tabs of one window are shown one at a time, and a page that
// is not shown runs no frames, so its scroll events, and what a page loads on them, never come.
Json newPageParams(bool furtherPage)
{
    Json params = {{"url", "about:blank"}};
    if (furtherPage)
        params["newWindow"] = true;
    return params;
}

} // namespace

std::string fetchPatternContaining(const std::string& text)
{
    std::string pattern = "*";
    for (char c : text) {
        if (c == '*' || c == '?' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "*";
}

std::string browserFaultReason(BrowserFault fault)
{
    switch (fault) {
    case BrowserFault::Unresponsive:
        return "浏览器无响应";
    case BrowserFault::Exited:
        return "浏览器已退出";
    case BrowserFault::Unsettled:
        return "页面不断跳转";
    case BrowserFault::None:
        break;
    }
    return {};
}

std::string desktopUserAgent(const std::string& browserUserAgent)
{
    std::string ua = browserUserAgent;
    for (std::size_t at; (at = ua.find("HeadlessChrome")) != std::string::npos;)
        ua.replace(at, 14, "Chrome");
    return ua;
}

ChromiumBrowser::ChromiumBrowser() : m_watchdog([this] { watchLoop(); }) {}

ChromiumBrowser::~ChromiumBrowser()
{
    // The browser goes first, so that commands still waiting for an answer fail at once and
    // the threads can end.
    m_destroying = true;
    if (m_owner) {
        // A further page: the owner's browser stays; only its page target goes.
        {
            std::lock_guard lock(m_owner->m_pagesMutex);
            auto& pages = m_owner->m_pages;
            pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
        }
        auto conn = connection();
        std::string target;
        {
            std::lock_guard lock(m_mutex);
            target = m_state != State::None ? m_targetId : std::string();
        }
        if (conn && !target.empty())
            conn->send("Target.closeTarget", {{"targetId", target}});
    } else if (auto conn = connection(); conn && conn->connected()) {
        // Closing lets the browser write its cookies; killing it could lose a fresh login.
        conn->send("Browser.close");
        if (!conn->process().waitForExit(3000))
            conn->process().kill();
    }
    {
        std::lock_guard lock(m_watchMutex);
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    m_watchdog.join();
    m_pageThread.stop();
    m_networkThread.stop();
    m_commandThread.stop();
    std::lock_guard lock(m_mutex);
    m_connection.reset();
    m_state = State::None;
    m_browserId = 0;
}

std::shared_ptr<DevToolsConnection> ChromiumBrowser::connection() const
{
    std::lock_guard lock(m_mutex);
    return m_connection;
}

bool ChromiumBrowser::HasBrowser() const
{
    std::lock_guard lock(m_mutex);
    return m_state != State::None;
}

bool ChromiumBrowser::Starting() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::Creating || m_restarting;
}

long long ChromiumBrowser::ProcessId() const
{
    auto conn = connection();
    return conn && conn->connected() ? conn->process().pid() : 0;
}

bool ChromiumBrowser::CreateBrowser(const std::string& executable,
                                    const std::vector<std::string>& arguments)
{
    std::shared_ptr<DevToolsConnection> previous;
    int generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::None || m_owner)
            return false;
        previous = std::move(m_connection);
        generation = ++m_generation;
        m_executable = executable;
        m_arguments = arguments;
    }
    previous.reset(); // its reader has ended with the process it served
    const auto notStarted = [this] {
        std::lock_guard lock(m_mutex);
        m_restarting = false;
        return false;
    };
    if (executable.empty())
        return notStarted();
    std::string error;
    auto process = BrowserProcess::start(executable, arguments, error);
    if (!process) {
        logBrowser("cannot start " + executable + ": " + error);
        return notStarted();
    }
    auto conn = std::make_shared<DevToolsConnection>(
        std::move(process),
        [this](const std::string& method, const Json& params, const std::string& sessionId) {
            routeEvent(method, params, sessionId);
        },
        [this, generation] { onGone(generation); });
    {
        std::lock_guard lock(m_mutex);
        m_connection = conn;
        m_state = State::Creating;
        m_sessionId.clear();
        m_targetId.clear();
        m_popupSessions.clear();
        // An address asked for while a lost browser is started again opens in the new one.
        if (!m_restarting)
            m_pendingUrl.clear();
        m_restarting = false;
        m_awaitingCommit = false;
        m_sourceAfterCommit.clear(); // the old browser's document answers none of them
        m_recovering = false;
        m_killedForFault = false;
        m_pageCrashed = false;
        m_replacing = false;
        m_navigating = false;
    }
    m_pageThread.post([this, conn, generation] { setUp(conn, generation); });
    return true;
}

void ChromiumBrowser::setUp(std::shared_ptr<DevToolsConnection> conn, int generation)
{
    auto fail = [&](const std::string& step, const CommandResult& r) {
        logBrowser("browser set-up failed at " + step + ": " + r.error);
        conn->process().kill();
    };
    const auto version = conn->call("Browser.getVersion");
    if (!version.ok)
        return fail("Browser.getVersion", version);
    conn->send("Browser.setDownloadBehavior", {{"behavior", "deny"}});
    conn->call("Target.setAutoAttach",
               {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});

    std::string targetId;
    const auto targets = conn->call("Target.getTargets");
    if (targets.ok) {
        for (const auto& info : targets.result.value("targetInfos", Json::array())) {
            if (stringAt(info, "type") == "page") {
                targetId = stringAt(info, "targetId");
                break;
            }
        }
    }
    if (targetId.empty()) {
        const auto created = conn->call("Target.createTarget", {{"url", "about:blank"}});
        if (!created.ok)
            return fail("Target.createTarget", created);
        targetId = stringAt(created.result, "targetId");
    }
    {
        std::lock_guard lock(m_mutex);
        m_targetId = targetId;
        m_userAgentOverride = userAgentOverride(stringAt(version.result, "userAgent"),
                                                stringAt(version.result, "product"));
    }
    if (attachPage(*conn, targetId).empty())
        return fail("Target.attachToTarget", {});
    pageReady(generation);
    // The further pages open in the browser that is ready now.
    std::lock_guard lock(m_pagesMutex);
    for (ChromiumBrowser* page : m_pages)
        page->m_pageThread.post([page] { page->openPage(); });
}

void ChromiumBrowser::pageReady(int generation)
{
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || m_state != State::Creating)
            return; // closed or gone while starting
        applyViewSizeLocked();
        applyCapturePatternLocked();
        applyScreencastLocked();
        m_pageUsed = false;
        if (!m_pendingUrl.empty())
            navigateLocked(m_pendingUrl);
        m_pendingUrl.clear();
        m_state = State::Ready;
        // With the state: a browser that goes right now leaves no id behind for the
        // before-close handler to see.
        m_browserId = ++m_lastBrowserId;
    }
    if (OnAfterCreated)
        OnAfterCreated();
}

bool ChromiumBrowser::OpenPageIn(ChromiumBrowser& owner)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::None || m_owner || &owner == this || owner.m_owner)
            return false;
        m_owner = &owner;
        m_restarting = true; // an address asked for meanwhile opens in the page
    }
    {
        std::lock_guard lock(owner.m_pagesMutex);
        owner.m_pages.push_back(this);
    }
    m_pageThread.post([this] { openPage(); });
    return true;
}

// Page thread.
void ChromiumBrowser::openPage()
{
    if (m_destroying)
        return;
    std::shared_ptr<DevToolsConnection> conn;
    {
        // The owner's browser is not ready: its set-up opens the page once it is.
        std::lock_guard lock(m_owner->m_mutex);
        if (m_owner->m_state != State::Ready)
            return;
        conn = m_owner->m_connection;
    }
    int generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::None || !m_restarting)
            return; // open, or closed for good
        generation = ++m_generation;
        m_connection = conn;
        m_state = State::Creating;
        m_restarting = false;
        m_sessionId.clear();
        m_targetId.clear();
        m_popupSessions.clear();
        m_awaitingCommit = false;
        m_sourceAfterCommit.clear();
        m_recovering = false;
        m_pageCrashed = false;
        m_replacing = false;
        m_navigating = false;
    }
    setUpFurtherPage(conn, generation);
}

void ChromiumBrowser::setUpFurtherPage(std::shared_ptr<DevToolsConnection> conn, int generation)
{
    const auto created = conn->call("Target.createTarget", newPageParams(true));
    const std::string targetId = created.ok ? stringAt(created.result, "targetId") : "";
    Json userAgent;
    {
        std::lock_guard lock(m_owner->m_mutex);
        userAgent = m_owner->m_userAgentOverride;
    }
    {
        std::lock_guard lock(m_mutex);
        m_targetId = targetId;
        m_userAgentOverride = userAgent;
    }
    if (targetId.empty() || attachPage(*conn, targetId).empty()) {
        logBrowser("cannot open a further page: " + created.error);
        std::lock_guard lock(m_mutex);
        if (generation == m_generation)
            m_state = State::None;
        return;
    }
    pageReady(generation);
}

// Reader thread: the owner's browser has gone; the page went with it.
void ChromiumBrowser::ownerGone()
{
    bool wasOpen = false;
    {
        std::lock_guard lock(m_mutex);
        wasOpen = m_state != State::None;
        ++m_generation;
        m_state = State::None;
        m_restarting = m_restarting || wasOpen; // opened again in the next browser
        m_sessionId.clear();
        m_popupSessions.clear();
        m_recovering = false;
        m_browserId = 0;
    }
    if (!wasOpen)
        return;
    noteFault(BrowserFault::Exited);
    m_pageThread.post([this] {
        if (OnBrowserGone)
            OnBrowserGone();
    });
}

ChromiumBrowser* ChromiumBrowser::pageOfSessionLocked(const std::string& sessionId) const
{
    for (ChromiumBrowser* page : m_pages) {
        std::lock_guard lock(page->m_mutex);
        if (page->m_sessionId == sessionId || page->m_popupSessions.count(sessionId) > 0)
            return page;
    }
    return nullptr;
}

ChromiumBrowser* ChromiumBrowser::pageOfTargetLocked(const std::string& targetId) const
{
    for (ChromiumBrowser* page : m_pages) {
        std::lock_guard lock(page->m_mutex);
        if (!targetId.empty() && page->m_targetId == targetId)
            return page;
    }
    return nullptr;
}

// Page thread. Attaches to the page target and readies its session (it becomes the page's);
// empty when the target cannot be attached.
std::string ChromiumBrowser::attachPage(DevToolsConnection& conn, const std::string& targetId)
{
    const auto attached =
        conn.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    const std::string session = attached.ok ? stringAt(attached.result, "sessionId") : "";
    if (session.empty()) {
        logBrowser("cannot attach to the page: " + attached.error);
        return {};
    }
    Json userAgent;
    {
        std::lock_guard lock(m_mutex);
        m_sessionId = session;
        userAgent = m_userAgentOverride;
    }
    conn.call("Page.enable", Json::object(), session);
    // For the status of the page's answers; no bodies are kept for the protocol.
    conn.call("Network.enable", {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}, session);
    conn.call("Emulation.setUserAgentOverride", userAgent, session);
    conn.send("Runtime.runIfWaitingForDebugger", Json::object(), session);
    return session;
}

void ChromiumBrowser::routeEvent(const std::string& method, const Json& params,
                                 const std::string& sessionId)
{
    if (!sessionId.empty() && !m_owner) {
        // Held while the page handles it: a page that is going waits for it.
        std::lock_guard lock(m_pagesMutex);
        if (ChromiumBrowser* page = pageOfSessionLocked(sessionId)) {
            page->routeEvent(method, params, sessionId);
            return;
        }
    }
    std::shared_ptr<DevToolsConnection> conn;
    bool pageSession = false;
    bool popupSession = false;
    bool replacing = false;
    {
        std::lock_guard lock(m_mutex);
        conn = m_connection;
        pageSession = !sessionId.empty() && sessionId == m_sessionId;
        popupSession = m_popupSessions.count(sessionId) > 0;
        replacing = m_replacing;
    }
    if (sessionId.empty()) {
        if (method == "Target.attachedToTarget")
            m_pageThread.post([this, params] { onAttached(params); });
        return;
    }
    if (method == "Page.javascriptDialogOpening" && !popupSession) {
        // Nobody is there to answer a page's dialog, and an open one stops the page: it is
        // dismissed at once; a page that asks before it is left is left. So is one of a page
        // being closed.
        if (conn)
            conn->send("Page.handleJavaScriptDialog",
                       {{"accept", stringAt(params, "type") == "beforeunload"}}, sessionId);
        return;
    }
    if (popupSession) {
        // A popup that is about to be closed loads nothing.
        if (method == "Fetch.requestPaused" && conn)
            conn->send(
                "Fetch.failRequest",
                {{"requestId", stringAt(params, "requestId")}, {"errorReason", "BlockedByClient"}},
                sessionId);
        return;
    }
    if (pageSession && replacing) {
        // What the page being replaced does is nobody's concern now; should it stay after
        // all, its requests go on.
        if (method == "Fetch.requestPaused" && conn)
            conn->send("Fetch.continueRequest", {{"requestId", stringAt(params, "requestId")}},
                       sessionId);
        return;
    }
    if (!pageSession)
        return;
    if (method == "Fetch.requestPaused") {
        m_networkThread.post([this, params] { onFramePaused(params); });
    } else if (method == "Page.screencastFrame") {
        if (conn)
            conn->send("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}},
                       sessionId);
        ScreencastFrame frame;
        frame.jpegBase64 = stringAt(params, "data");
        const Json metadata = params.value("metadata", Json::object());
        frame.deviceWidth = static_cast<int>(metadata.value("deviceWidth", 0.0));
        frame.deviceHeight = static_cast<int>(metadata.value("deviceHeight", 0.0));
        m_pageThread.post([this, frame = std::move(frame)] {
            if (OnScreencastFrame)
                OnScreencastFrame(frame);
        });
    } else if (method == "Page.frameNavigated" || method == "Page.navigatedWithinDocument") {
        if (method == "Page.frameNavigated" &&
            !params.value("frame", Json::object()).contains("parentId"))
            noteNavigation(method, params);
        m_pageThread.post([this, method, params] { onNavigated(method, params); });
    } else if (method == "Page.windowOpen") {
        const std::string url = stringAt(params, "url");
        m_pageThread.post([this, url] {
            if (OnBeforePopup)
                OnBeforePopup(url);
        });
    } else if (method == "Page.frameStartedNavigating" || method == "Page.frameStoppedLoading") {
        noteNavigation(method, params);
    } else if (method == "Inspector.targetCrashed") {
        onPageCrashed(conn, sessionId);
    } else if (method == "Network.responseReceived") {
        noteResponse(params);
    }
}

// Reader thread: a refusal of the site, on the page's own document or on the data answer the
// capture waits for.
void ChromiumBrowser::noteResponse(const Json& params)
{
    const Json response = params.value("response", Json::object());
    const int status = response.value("status", 0);
    if (status != 403 && status != 429 && status != 461)
        return;
    {
        std::lock_guard lock(m_mutex);
        const bool document =
            stringAt(params, "type") == "Document" && stringAt(params, "frameId") == m_targetId;
        const bool data = !m_capturePattern.empty() &&
                          stringAt(response, "url").find(m_capturePattern) != std::string::npos;
        if (!document && !data)
            return;
    }
    m_lastRefusal = status;
    ++m_refusalCount;
}

// Reader thread: the main frame's navigations as they start and end, and its new documents.
void ChromiumBrowser::noteNavigation(const std::string& method, const Json& params)
{
    bool unsettled = false;
    {
        std::lock_guard lock(m_mutex);
        if (method == "Page.frameNavigated") {
            m_pageCrashed = false; // a new document, in a new renderer after a crash
            m_navigating = false;
            m_mainFrameAddress = stringAt(params.value("frame", Json::object()), "url");
            unsettled = ++m_documents > kMostDocuments && !m_unsettled;
            m_unsettled = m_unsettled || unsettled;
        } else if (stringAt(params, "frameId") != m_targetId) {
            return; // a sub-frame's
        } else if (method == "Page.frameStoppedLoading") {
            m_navigating = false; // ended without a new document (cancelled, or a download)
        } else if (const std::string type = stringAt(params, "navigationType");
                   type != "sameDocument" && type != "historySameDocument") {
            // Navigations within the document hold nothing.
            m_navigating = true;
            ++m_navigationStarts;
        }
    }
    if (unsettled) {
        logBrowser("the page keeps navigating");
        noteFault(BrowserFault::Unsettled);
    }
}

void ChromiumBrowser::onAttached(const Json& params)
{
    auto conn = connection();
    if (!conn)
        return;
    const Json info = params.value("targetInfo", Json::object());
    const std::string session = stringAt(params, "sessionId");
    const std::string targetId = stringAt(info, "targetId");
    const bool waiting = params.value("waitingForDebugger", false);
    if (!m_owner) {
        std::lock_guard lock(m_pagesMutex);
        if (!m_pages.empty()) {
            // A further page's popup is that page's to refuse; a page target opened by nobody
            // is a further page's own on its way.
            if (ChromiumBrowser* page = pageOfTargetLocked(stringAt(info, "openerId"))) {
                page->m_pageThread.post([page, params] { page->onAttached(params); });
                return;
            }
            if (stringAt(info, "type") == "page" &&
                (stringAt(info, "openerId").empty() || pageOfTargetLocked(targetId))) {
                // The automatic attachment (paused) is let go; the page's own is its own.
                if (waiting) {
                    conn->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
                    conn->send("Target.detachFromTarget", {{"sessionId", session}});
                }
                return;
            }
        }
    }
    std::string ourTarget;
    {
        std::lock_guard lock(m_mutex);
        if (session == m_sessionId)
            return; // the page's own session, reported for attachToTarget
        ourTarget = m_targetId;
    }
    if (stringAt(info, "type") != "page" || targetId == ourTarget || ourTarget.empty()) {
        // Not a popup: let it run and leave it alone.
        if (waiting)
            conn->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
        conn->send("Target.detachFromTarget", {{"sessionId", session}});
        return;
    }
    // A popup. One that can reach its opener must be resumed before it is closed (closing it
    // while paused freezes the opener), with its requests blocked so it loads nothing.
    if (info.value("canAccessOpener", false)) {
        {
            std::lock_guard lock(m_mutex);
            m_popupSessions.insert(session);
        }
        conn->call("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, session);
        conn->call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    }
    conn->send("Target.closeTarget", {{"targetId", targetId}});
}

void ChromiumBrowser::onNavigated(const std::string& method, const Json& params)
{
    if (method == "Page.frameNavigated" &&
        !params.value("frame", Json::object()).contains("parentId")) {
        // The new document is there: the source requests that waited for it are read now.
        std::vector<std::function<void(std::string)>> waiting;
        {
            std::lock_guard lock(m_mutex);
            m_awaitingCommit = false;
            waiting.swap(m_sourceAfterCommit);
        }
        for (const auto& visitor : waiting)
            readSource(visitor);
    }
    if (!OnAddressChange)
        return;
    if (method == "Page.frameNavigated") {
        const Json frame = params.value("frame", Json::object());
        const bool main = !frame.contains("parentId");
        OnAddressChange(stringAt(frame, "url") + stringAt(frame, "urlFragment"), main);
        return;
    }
    std::string ourTarget;
    {
        std::lock_guard lock(m_mutex);
        ourTarget = m_targetId;
    }
    // The main frame's id is the page target's id.
    OnAddressChange(stringAt(params, "url"), stringAt(params, "frameId") == ourTarget);
}

void ChromiumBrowser::onFramePaused(const Json& params)
{
    auto conn = connection();
    std::string session;
    {
        std::lock_guard lock(m_mutex);
        session = m_sessionId;
    }
    if (!conn)
        return;
    const std::string requestId = stringAt(params, "requestId");
    const std::string url = stringAt(params.value("request", Json::object()), "url");
    auto resume = [&] { conn->send("Fetch.continueRequest", {{"requestId", requestId}}, session); };
    auto complete = [&](TUrlRequestStatus status) {
        if (OnResourceLoadComplete)
            OnResourceLoadComplete(url, status);
    };
    if (params.contains("responseErrorReason")) {
        resume();
        complete(TUrlRequestStatus::Failed);
        return;
    }
    const int code = params.value("responseStatusCode", 0);
    const TCefResponse response = responseOf(params);
    if (!params.contains("responseStatusCode") ||
        (code >= 300 && code < 400 && !response.GetHeaderByName("Location").empty())) {
        resume(); // a request or a redirect: no body to filter
        return;
    }
    TCustomResponseFilter* filter =
        OnGetResourceResponseFilter ? OnGetResourceResponseFilter(url, response) : nullptr;
    if (!filter) {
        resume();
        return;
    }
    filter->AddRef();
    if (!cef_response_filter_init_filter(filter)) {
        filter->Release();
        resume();
        complete(TUrlRequestStatus::Success);
        return;
    }
    const auto body = conn->call("Fetch.getResponseBody", {{"requestId", requestId}}, session);
    if (!body.ok) {
        filter->Release();
        resume();
        complete(TUrlRequestStatus::Failed);
        return;
    }
    std::string bytes = stringAt(body.result, "body");
    if (body.result.value("base64Encoded", false))
        bytes = decodeBase64(bytes);

    // Feed the body as the network stack would: in chunks, then once without input. The page
    // gets the original bytes; the filter's output area only proves what it passed on.
    std::string out(kFilterChunk, '\0');
    TCefResponseFilterStatus status = RESPONSE_FILTER_NEED_MORE_DATA;
    for (std::size_t offset = 0;
         offset < bytes.size() && status == RESPONSE_FILTER_NEED_MORE_DATA;) {
        const std::size_t size = std::min(kFilterChunk, bytes.size() - offset);
        std::size_t read = 0;
        std::size_t written = 0;
        status = cef_response_filter_filter(filter, bytes.data() + offset, size, read, out.data(),
                                            out.size(), written);
        offset += read > 0 ? read : size;
    }
    if (status == RESPONSE_FILTER_NEED_MORE_DATA) {
        std::size_t read = 0;
        std::size_t written = 0;
        status =
            cef_response_filter_filter(filter, nullptr, 0, read, out.data(), out.size(), written);
    }
    filter->Release();
    if (status == RESPONSE_FILTER_ERROR) {
        conn->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Failed"}},
                   session);
        complete(TUrlRequestStatus::Failed);
        return;
    }
    resume();
    complete(TUrlRequestStatus::Success);
}

void ChromiumBrowser::onGone(int generation)
{
    if (m_destroying)
        return; // the component itself ended the browser; nobody is told
    bool wasClosing = false;
    bool restart = false;
    bool noted = false;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation)
            return;
        wasClosing = m_state == State::Closing;
        // Only a browser that came up once is started again: one that cannot start would
        // be started for ever.
        restart = m_state == State::Ready;
        m_restarting = restart;
        noted = m_killedForFault;
        m_state = State::None;
        m_sessionId.clear();
        m_popupSessions.clear();
        m_recovering = false;
        m_killedForFault = false;
        m_browserId = 0;
    }
    if (!wasClosing && !noted)
        noteFault(BrowserFault::Exited);
    {
        std::lock_guard lock(m_pagesMutex);
        for (ChromiumBrowser* page : m_pages)
            page->ownerGone();
    }
    m_pageThread.post([this, wasClosing, restart] {
        if (wasClosing) {
            if (OnBeforeClose)
                OnBeforeClose();
            return;
        }
        logBrowser("the browser process has gone");
        if (OnBrowserGone)
            OnBrowserGone();
        if (!restart || m_destroying)
            return;
        std::string executable;
        std::vector<std::string> arguments;
        {
            std::lock_guard lock(m_mutex);
            executable = m_executable;
            arguments = m_arguments;
        }
        logBrowser("starting the browser again");
        CreateBrowser(executable, arguments);
    });
}

void ChromiumBrowser::noteFault(BrowserFault fault)
{
    m_lastFault = fault;
    ++m_faultCount;
    if (OnFault)
        OnFault();
}

void ChromiumBrowser::pageUnresponsive(const std::shared_ptr<DevToolsConnection>& conn,
                                       const std::string& session, int generation, int navigations)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_destroying || generation != m_generation || session != m_sessionId ||
            m_state != State::Ready || m_recovering || m_pageCrashed || m_replacing)
            return;
        // The command may have waited behind a navigation: the page is not stuck.
        if (m_navigating || m_navigationStarts != navigations)
            return;
        m_recovering = true;
        m_recoveryDeadline = std::chrono::steady_clock::now() + kCrashWait;
    }
    noteFault(BrowserFault::Unresponsive);
    // A renderer stuck in a script answers nothing, not even a navigation; the browser ends
    // it on request (that command has no answer), and the page's next address gets a new one.
    logBrowser("the page does not answer; its renderer is ended");
    conn->send("Page.crash", Json::object(), session);
}

void ChromiumBrowser::onPageCrashed(const std::shared_ptr<DevToolsConnection>& conn,
                                    const std::string& session)
{
    bool asked = false;
    {
        std::lock_guard lock(m_mutex);
        asked = m_recovering;
        m_recovering = false;
        m_pageCrashed = true;
        if (asked && !m_pendingUrl.empty())
            navigateLocked(m_pendingUrl);
        m_pendingUrl.clear();
    }
    if (conn)
        conn->failSession(session, "the page has crashed");
    // The page target stays, with its session and settings; its next navigation starts a
    // new renderer.
    if (asked)
        return;
    logBrowser("the page's renderer has gone");
    noteFault(BrowserFault::Exited);
}

void ChromiumBrowser::watchLoop()
{
    std::unique_lock lock(m_watchMutex);
    while (!m_watchWake.wait_for(lock, kProbeInterval, [this] { return m_watchStop; })) {
        lock.unlock();
        watchTick();
        lock.lock();
    }
}

void ChromiumBrowser::watchTick()
{
    std::shared_ptr<DevToolsConnection> conn;
    std::string session;
    int generation = 0;
    int navigations = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_destroying || m_state != State::Ready || m_pageCrashed || m_replacing)
            return;
        if (m_recovering) {
            if (std::chrono::steady_clock::now() < m_recoveryDeadline)
                return;
            // Not even the browser answers: it is ended, and started again once gone.
            m_killedForFault = true;
            m_recovering = false;
            logBrowser("the browser does not end the stuck page; the browser is ended");
            m_connection->process().kill();
            return;
        }
        if (m_navigating)
            return; // nothing is answered before the new document is there
        conn = m_connection;
        session = m_sessionId;
        generation = m_generation;
        navigations = m_navigationStarts;
    }
    const auto r = conn->call("Runtime.evaluate",
                              {{"expression", "0"}, {"returnByValue", true}, {"silent", true}},
                              session, kAnswerTimeoutMs);
    if (r.timedOut)
        pageUnresponsive(conn, session, generation, navigations);
}

void ChromiumBrowser::pageCommandLocked(const std::string& method, const Json& params,
                                        std::function<void(const CommandResult&)> onAnswer)
{
    // In order on a thread of their own (a navigation may take its time to answer, and page
    // events must not wait for it), and again when the command meets the page between two
    // documents ("Not attached to an active page"), which would otherwise lose it.
    auto conn = m_connection;
    const std::string session = m_sessionId;
    m_commandThread.post([conn, session, method, params, onAnswer = std::move(onAnswer)] {
        CommandResult r;
        for (int attempt = 0; attempt < 20; ++attempt) {
            r = conn->call(method, params, session);
            if (r.ok || r.error.find("Not attached") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (onAnswer)
            onAnswer(r);
    });
}

void ChromiumBrowser::LoadURL(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    m_documents = 0;
    m_mainFrameAddress.clear();
    m_unsettled = false;
    ++m_loads;
    // Opened as soon as the page is there, or has its new renderer: a navigation that meets
    // the stuck renderer's end is lost with it. So is one that meets the page's replacement.
    if (m_state == State::Creating || (m_state == State::None && m_restarting) ||
        (m_state == State::Ready && (m_recovering || m_replacing)))
        m_pendingUrl = url;
    if (m_state != State::Ready || m_recovering || m_replacing)
        return;
    navigateLocked(url);
}

std::string ChromiumBrowser::MainFrameAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_mainFrameAddress;
}

void ChromiumBrowser::navigateLocked(const std::string& url)
{
    m_awaitingCommit = true;
    m_pageUsed = true;
    // Held from now on: the browser reports the start a moment later.
    m_navigating = true;
    ++m_navigationStarts;
    const int load = m_loads;
    pageCommandLocked("Page.navigate", {{"url", url}}, [this, load](const CommandResult& r) {
        // The browser follows at most 20 redirects, then shows its error page.
        if (!r.ok || stringAt(r.result, "errorText") != "net::ERR_TOO_MANY_REDIRECTS")
            return;
        {
            std::lock_guard lock(m_mutex);
            if (load != m_loads || m_unsettled)
                return;
            m_unsettled = true;
        }
        logBrowser("the page redirects without end");
        noteFault(BrowserFault::Unsettled);
    });
}

void ChromiumBrowser::ResetPage()
{
    std::shared_ptr<DevToolsConnection> conn;
    std::string session;
    int generation = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Ready || m_replacing || !m_pageUsed)
            return;
        m_replacing = true;
        // Whatever waited for the old page's document waits for nothing now.
        m_awaitingCommit = false;
        m_sourceAfterCommit.clear();
        conn = m_connection;
        session = m_sessionId;
        generation = m_generation;
    }
    // The commands waiting for the old page's answer end at once; it is not asked again.
    conn->abandonSession(session, "the page is replaced");
    m_pageThread.post([this, conn, generation] { replacePage(conn, generation); });
}

// Page thread. The old page goes only once the new one is there: a browser without a page
// may end.
void ChromiumBrowser::replacePage(const std::shared_ptr<DevToolsConnection>& conn, int generation)
{
    const auto created = conn->call("Target.createTarget", newPageParams(m_owner != nullptr));
    const std::string targetId = created.ok ? stringAt(created.result, "targetId") : "";
    std::string oldTarget;
    std::string oldSession;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || m_state != State::Ready)
            return; // closed or gone meanwhile
        oldTarget = m_targetId;
        oldSession = m_sessionId;
        // Its attachment is the page's own, no popup.
        if (!targetId.empty())
            m_targetId = targetId;
    }
    const std::string session = targetId.empty() ? "" : attachPage(*conn, targetId);
    if (session.empty())
        conn->takeBackSession(oldSession); // it stays the page's
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || m_state != State::Ready)
            return;
        if (session.empty()) {
            // The old page stays.
            logBrowser("cannot make a fresh page: " + created.error);
            m_targetId = oldTarget;
            m_sessionId = oldSession;
        } else {
            m_pageCrashed = false;
            m_recovering = false; // a stuck old page is closed, not mended
            m_navigating = false;
            m_pageUsed = false;
        }
        m_replacing = false;
        applyViewSizeLocked();
        applyCapturePatternLocked();
        applyScreencastLocked();
        // An old page that stays while its renderer is being ended opens the address in
        // its new one.
        if (!m_pendingUrl.empty() && !m_recovering) {
            navigateLocked(m_pendingUrl);
            m_pendingUrl.clear();
        }
    }
    if (session.empty()) {
        if (!targetId.empty())
            conn->send("Target.closeTarget", {{"targetId", targetId}});
        return;
    }
    conn->send("Target.closeTarget", {{"targetId", oldTarget}});
}

void ChromiumBrowser::GoBack()
{
    if (HasBrowser())
        m_pageThread.post([this] { goHistory(-1); });
}

void ChromiumBrowser::GoForward()
{
    if (HasBrowser())
        m_pageThread.post([this] { goHistory(1); });
}

void ChromiumBrowser::goHistory(int step)
{
    auto conn = connection();
    std::string session;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Ready || m_replacing)
            return;
        session = m_sessionId;
        m_pageUsed = true;
    }
    // Right after a history step has committed, the browser may still report the previous
    // entry as current for a moment; a step that seems to lead nowhere is asked again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto history = conn->call("Page.getNavigationHistory", Json::object(), session);
        if (!history.ok)
            continue;
        const auto entries = history.result.value("entries", Json::array());
        const int index = history.result.value("currentIndex", 0) + step;
        if (index >= 0 && index < static_cast<int>(entries.size())) {
            conn->send("Page.navigateToHistoryEntry", {{"entryId", entries[index].value("id", 0)}},
                       session);
            return;
        }
    }
    // No entry in that direction: nothing happens.
}

void ChromiumBrowser::CloseBrowser(bool /*force*/)
{
    std::shared_ptr<DevToolsConnection> conn;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::None || m_state == State::Closing)
            return;
        m_state = State::Closing;
        conn = m_connection;
    }
    if (m_owner) {
        closeFurtherPage(conn);
        return;
    }
    conn->send("Browser.close");
    m_pageThread.post([this, conn] {
        if (OnClose)
            OnClose();
        // A browser that does not end by itself is ended; its exit reports before close.
        if (!conn->process().waitForExit(5000))
            conn->process().kill();
    });
}

// A further page closes its target alone; the browser stays the owner's.
void ChromiumBrowser::closeFurtherPage(const std::shared_ptr<DevToolsConnection>& conn)
{
    std::string target;
    {
        std::lock_guard lock(m_mutex);
        target = m_targetId;
        m_restarting = false; // not opened again
    }
    conn->send("Target.closeTarget", {{"targetId", target}});
    m_pageThread.post([this] {
        if (OnClose)
            OnClose();
        {
            std::lock_guard lock(m_mutex);
            ++m_generation;
            m_state = State::None;
            m_sessionId.clear();
            m_popupSessions.clear();
            m_browserId = 0;
        }
        if (OnBeforeClose)
            OnBeforeClose();
    });
}

void ChromiumBrowser::GetSourceHTML(std::function<void(std::string)> visitor)
{
    if (!visitor)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Ready)
            return;
    }
    m_pageThread.post([this, visitor = std::move(visitor)] {
        {
            std::lock_guard lock(m_mutex);
            if (m_state != State::Ready)
                return;
            // Asked right after a load, the old document would still answer.
            if (m_awaitingCommit) {
                constexpr std::size_t kMostWaiting = 16;
                if (m_sourceAfterCommit.size() >= kMostWaiting)
                    m_sourceAfterCommit.erase(m_sourceAfterCommit.begin());
                m_sourceAfterCommit.push_back(visitor);
                return;
            }
        }
        readSource(visitor);
    });
}

// Page thread. The source is read as the bytes of a blob made of it in the page: the
// protocol's stream reads carry them base64-encoded, which costs far less to produce and to
// parse than the one escaped JSON string Runtime.evaluate answers with. That answer remains
// the way when the blob cannot be made or read.
void ChromiumBrowser::readSource(const std::function<void(std::string)>& visitor)
{
    // A read that meets a document on its way out (the next one commits meanwhile) gets no
    // text: it is made again a moment later, when the page shows the newer document. A page
    // replaced meanwhile answers no more.
    std::string page;
    {
        std::lock_guard lock(m_mutex);
        page = m_sessionId;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SourceRead read = readSourceOnce(page);
        if (read.outcome == SourceRead::Text) {
            visitor(std::move(read.text));
            return;
        }
        if (read.outcome == SourceRead::NoPage)
            return;
    }
}

bool ChromiumBrowser::pageReadableLocked(const std::string& page) const
{
    // Nothing to read until the next address is shown, or the fresh page is there.
    return m_state == State::Ready && !m_pageCrashed && !m_replacing && m_connection &&
           m_sessionId == page;
}

ChromiumBrowser::SourceRead ChromiumBrowser::readSourceOnce(const std::string& page)
{
    std::shared_ptr<DevToolsConnection> conn;
    std::string session;
    int generation = 0;
    int navigations = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!pageReadableLocked(page))
            return {SourceRead::NoPage, {}};
        conn = m_connection;
        session = m_sessionId;
        generation = m_generation;
        navigations = m_navigationStarts;
    }
    SourceRead read{SourceRead::Text, {}};
    bool timedOut = false;
    if (readSourceBlob(*conn, session, read.text, timedOut))
        return read;
    if (timedOut) {
        pageUnresponsive(conn, session, generation, navigations);
        return {SourceRead::NoPage, {}};
    }
    {
        // A page replaced or closed meanwhile ended the read above: it is not asked again.
        std::lock_guard lock(m_mutex);
        if (!pageReadableLocked(page))
            return {SourceRead::NoPage, {}};
    }
    auto r = conn->call("Runtime.evaluate",
                        {{"expression", kPageSourceExpression}, {"returnByValue", true}}, session,
                        kAnswerTimeoutMs);
    if (r.timedOut) {
        pageUnresponsive(conn, session, generation, navigations);
        return {SourceRead::NoPage, {}};
    }
    const auto value = r.ok ? r.result.find("result") : r.result.end();
    if (!r.ok || r.result.contains("exceptionDetails") || value == r.result.end() ||
        !value->is_object() || stringAt(*value, "type") != "string")
        return {SourceRead::NoText, {}};
    const auto html = value->find("value");
    if (html != value->end() && html->is_string())
        read.text = std::move(html->get_ref<std::string&>());
    return read;
}

void ChromiumBrowser::EvaluateString(const std::string& expression,
                                     std::function<void(std::string)> answer)
{
    if (!answer)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Ready && !m_replacing) {
            pageCommandLocked("Runtime.evaluate",
                              {{"expression", expression}, {"returnByValue", true}},
                              [answer](const CommandResult& r) { answer(evaluatedString(r)); });
            return;
        }
    }
    answer({});
}

void ChromiumBrowser::SetCapturePattern(const std::string& pattern)
{
    std::lock_guard lock(m_mutex);
    m_capturePattern = pattern;
    if (m_state == State::Ready && !m_replacing)
        applyCapturePatternLocked();
}

void ChromiumBrowser::applyCapturePatternLocked()
{
    if (m_capturePattern.empty()) {
        pageCommandLocked("Fetch.disable", Json::object());
        return;
    }
    pageCommandLocked(
        "Fetch.enable",
        {{"patterns", Json::array({{{"urlPattern", fetchPatternContaining(m_capturePattern)},
                                    {"requestStage", "Response"}}})}});
}

void ChromiumBrowser::SetViewSize(int width, int height)
{
    std::lock_guard lock(m_mutex);
    if (width == m_viewWidth && height == m_viewHeight)
        return;
    m_viewWidth = width;
    m_viewHeight = height;
    if (m_state == State::Ready && !m_replacing) {
        applyViewSizeLocked();
        if (m_screencast)
            applyScreencastLocked();
    }
}

void ChromiumBrowser::applyViewSizeLocked()
{
    m_connection->send("Emulation.setDeviceMetricsOverride",
                       {{"width", m_viewWidth},
                        {"height", m_viewHeight},
                        {"deviceScaleFactor", 1},
                        {"mobile", false}},
                       m_sessionId);
}

void ChromiumBrowser::SetScreencast(bool on)
{
    std::lock_guard lock(m_mutex);
    if (on == m_screencast)
        return;
    m_screencast = on;
    if (m_state == State::Ready && !m_replacing)
        applyScreencastLocked();
}

void ChromiumBrowser::applyScreencastLocked()
{
    if (!m_screencast) {
        m_connection->send("Page.stopScreencast", Json::object(), m_sessionId);
        return;
    }
    m_connection->send("Page.startScreencast",
                       {{"format", "jpeg"},
                        {"quality", 85},
                        {"maxWidth", m_viewWidth},
                        {"maxHeight", m_viewHeight},
                        {"everyNthFrame", 1}},
                       m_sessionId);
}

void ChromiumBrowser::SendPageCommand(const std::string& method, const Json& params)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Ready || m_replacing)
        return;
    m_pageUsed = true;
    m_connection->send(method, params, m_sessionId);
}

void ChromiumBrowser::SendPageCommand(const std::string& method, const Json& params,
                                      std::function<void(const CommandResult&)> onAnswer)
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Ready || m_replacing)
        return;
    m_pageUsed = true;
    pageCommandLocked(method, params, std::move(onAnswer));
}

} // namespace browser
