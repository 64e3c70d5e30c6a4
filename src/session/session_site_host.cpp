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
