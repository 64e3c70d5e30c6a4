#include "session/site_pacing.h"

#include <algorithm>
#include <random>

namespace session {

bool refusalStatus(int status)
{
    return status == 403 || status == 429 || status == 461;
}

SitePacing::SitePacing(PacingOptions options, std::function<int(int, int)> pick)
    : m_options(options), m_pick(std::move(pick))
{
    if (!m_pick)
        m_pick = [engine = std::mt19937(std::random_device{}())](int lo, int hi) mutable {
            return std::uniform_int_distribution<int>(lo, hi)(engine);
        };
}

int SitePacing::nextInterval()
{
    const int mean = std::max(m_options.interval, 0);
    if (!m_options.jitter || mean < 2)
        return mean;
    return m_pick(mean - mean / 2, mean + mean / 2);
}

bool SitePacing::mayStart(const std::string& site) const
{
    const auto it = m_sites.find(site);
    return it == m_sites.end() || it->second.running < std::max(m_options.mostPerSite, 1);
}

std::chrono::milliseconds SitePacing::pausedFor(const std::string& site,
                                                PaceClock::time_point now) const
{
    const auto it = m_sites.find(site);
    if (it == m_sites.end() || it->second.pausedUntil <= now)
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.pausedUntil - now);
}

void SitePacing::started(const std::string& site)
{
    ++m_sites[site].running;
}

int SitePacing::finished(const std::string& site, PaceClock::time_point now, int refusal)
{
    Site& s = m_sites[site];
    s.running = std::max(s.running - 1, 0);
    if (!refusalStatus(refusal)) {
        // A link the site answered ends the run of refusals.
        if (s.pausedUntil <= now)
            s.nextPause = kFirstPause;
        return 0;
    }
    if (s.pausedUntil > now)
        return 0; // a link that ran beside the one that began the pause
    const int seconds = s.nextPause;
    s.pausedUntil = now + std::chrono::seconds(seconds);
    s.nextPause = std::min(seconds * 2, kLongestPause);
    return seconds;
}

} // namespace session
