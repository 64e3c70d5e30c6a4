#pragma once

// How links of one site are spaced: at most a few of them at once, the batch interval between
// them (or a random pause around it), and a pause of the whole site after it refused an
// answer, longer while the refusals go on. Times are passed in, so the rules run without a
// clock of their own.

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace session {

using PaceClock = std::chrono::steady_clock;

struct PacingOptions
{
    int interval = 0;    // cjtime: seconds between two links
    bool jitter = false; // isjitter: a random pause around the interval
    int mostPerSite = 2; // links of one site running at once
};

// A refused answer of a site: 403, 429 or 461 on its page or its data answer.
bool refusalStatus(int status);

class SitePacing
{
public:
    // `pick(lo, hi)` gives a whole number from lo to hi, both included; by default a random one.
    explicit SitePacing(PacingOptions options, std::function<int(int, int)> pick = {});

    // The seconds to pause before the next link: the interval, or with jitter a whole number
    // of seconds from half of it to one and a half of it (its mean is the interval).
    int nextInterval();
    // Whether a link of the site may start while the others run (fewer than mostPerSite of
    // the site do).
    bool mayStart(const std::string& site) const;
    // How long a link of the site must still wait at `now` because the site refused before.
    std::chrono::milliseconds pausedFor(const std::string& site, PaceClock::time_point now) const;

    void started(const std::string& site);
    // A link of the site ended; `refusal` is the status the site refused it with (0: none).
    // Returns the seconds of the pause that begins with this refusal; 0 when none begins (no
    // refusal, or the site was paused already: one pause is told once).
    int finished(const std::string& site, PaceClock::time_point now, int refusal);

    static constexpr int kFirstPause = 5;
    static constexpr int kLongestPause = 60;

private:
    struct Site
    {
        int running = 0;
        int nextPause = kFirstPause; // seconds of the pause the next refusal starts
        PaceClock::time_point pausedUntil{};
    };

    PacingOptions m_options;
    std::function<int(int, int)> m_pick;
    std::map<std::string, Site> m_sites;
};

} // namespace session
