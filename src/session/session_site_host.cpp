#include "session/session_site_host.h"

#include "session/waits.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace session {

SessionSiteHost::SessionSiteHost(BrowserSession& session, SiteView& view, bool fixedWait,
                                 resolve::VideoQuality quality)
    : m_session(session), m_view(view), m_fixedWait(fixedWait), m_quality(quality),
      m_faults(session.faultCount())
{
}

void SessionSiteHost::loadAddress(const std::string& address)
{
    m_session.load(address);
}

void SessionSiteHost::scrollPage()
{
    // One notch-sized turn of the wheel over the middle of the page, as a pointer would send
    // it: the page's own scroll handlers see it and load more.
    m_session.browser().SendPageCommand(
        "Input.dispatchMouseEvent",
        {{"type", "mouseWheel"}, {"x", 590}, {"y", 300}, {"deltaX", 0}, {"deltaY", 1200}});
}

void SessionSiteHost::clickText(const std::string& text)
{
    // The innermost visible element of that text, scrolled to the middle of the view; the
    // click then goes where a pointer would press it.
    const std::string find =
        "(function (t) {"
        "  var same = function (e) { return e.textContent.trim() === t; };"
        "  var all = document.querySelectorAll('body *');"
        "  for (var i = 0; i < all.length; i++) {"
        "    var e = all[i];"
        "    if (!same(e) || e.offsetParent === null || [].some.call(e.children, same)) continue;"
        "    e.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});"
        "    var r = e.getBoundingClientRect();"
        "    return {x: r.left + r.width / 2, y: r.top + r.height / 2};"
        "  }"
        "  return null;"
        "})(" +
        browser::Json(text).dump() + ")";
    TChromium& page = m_session.browser();
    page.SendPageCommand(
        "Runtime.evaluate", {{"expression", find}, {"returnByValue", true}},
        [&page](const browser::CommandResult& r) {
            const browser::Json* value = nullptr;
            if (r.ok && r.result.contains("result") && r.result["result"].contains("value"))
                value = &r.result["result"]["value"];
            const auto number = [value](const char* name) {
                return value && value->is_object() && value->contains(name) &&
                       value->at(name).is_number();
            };
            if (!number("x") || !number("y"))
                return;
            const double x = value->at("x").get<double>();
            const double y = value->at("y").get<double>();
            for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
                page.SendPageCommand(
                    "Input.dispatchMouseEvent",
                    {{"type", type},
                     {"x", x},
                     {"y", y},
                     {"button", type == std::string("mouseMoved") ? "none" : "left"},
                     {"clickCount", 1}});
        });
}

void SessionSiteHost::wait(int ms)
{
    delays(ms);
    afterWait();
}

int SessionSiteHost::waitForData(int ms)
{
    const browser::CaptureTexts& texts = m_session.texts();
    const std::uint64_t captures = texts.CapturedTextAccepted;
    const std::uint64_t sources = m_session.sourceDeliveries();
    const int waited = delaysUntil(ms, [&] {
        return texts.CapturedTextAccepted != captures || m_session.sourceDeliveries() != sources ||
               m_session.faultCount() != m_faults || m_view.interrupted();
    });
    afterWait();
    return waited;
}

void SessionSiteHost::afterWait() const
{
    if (m_view.interrupted())
        throw Interrupted();
    throwOnBrowserFault();
}

void SessionSiteHost::throwOnBrowserFault() const
{
    if (const std::string reason = m_session.faultSince(m_faults); !reason.empty())
        throw std::runtime_error(reason);
}

std::uint64_t SessionSiteHost::pageSourceDeliveries()
{
    return m_session.sourceDeliveries();
}

void SessionSiteHost::setCapture(const std::string& pattern, const std::string& marker)
{
    m_session.setCapture(pattern, marker);
}

std::string SessionSiteHost::capturedText()
{
    return m_session.texts().CapturedText;
}

void SessionSiteHost::requestPageSource()
{
    m_session.requestPageSource();
}

std::string SessionSiteHost::pageSourceText()
{
    return m_session.texts().PageSourceText;
}

void SessionSiteHost::clearPageSourceText()
{
    m_session.texts().PageSourceText.clear();
}

std::string SessionSiteHost::pageVariable(const std::string& name)
{
    auto value = std::make_shared<std::optional<std::string>>();
    m_session.evaluate("JSON.stringify(window." + name + ")",
                       [value](std::string text) { *value = std::move(text); });
    delaysUntil(browser::kAnswerTimeoutMs, [&] {
        return value->has_value() || m_session.faultCount() != m_faults || m_view.interrupted();
    });
    afterWait();
    return value->value_or(std::string());
}

} // namespace session
