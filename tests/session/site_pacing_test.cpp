// The pacing of a site's links: the interval and its random spread, the links of one site at
// once, and the pause after a refusal that grows while the refusals go on.

#include "session/site_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using session::PaceClock;
using session::SitePacing;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SitePacing, TheIntervalIsFixedOrSpreadAroundItsMean)
{
    struct Case
    {
        int interval;
        bool jitter;
        int lo, hi; // the range asked of the random pick; -1: none asked
        int expected;
    };
    const Case cases[] = {
        {0, false, -1, -1, 0}, {3, false, -1, -1, 3},
        {0, true, -1, -1, 0},  {1, true, -1, -1, 1}, // nothing to spread in whole seconds
        {6, true, 3, 9, 9},    {7, true, 4, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << (c.jitter ? " jitter" : ""));
        int lo = -1, hi = -1;
        SitePacing pacing({c.interval, c.jitter}, [&](int a, int b) {
            lo = a;
            hi = b;
            return a == 3 ? b : a; // either end of the range
        });
        EXPECT_EQ(pacing.nextInterval(), c.expected);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
    // The random pick itself stays in the range, and its mean is the interval.
    SitePacing random({6, true});
    int sum = 0;
    for (int i = 0; i < 600; ++i) {
        const int s = random.nextInterval();
        ASSERT_GE(s, 3);
        ASSERT_LE(s, 9);
        sum += s;
    }
    EXPECT_NEAR(sum / 600.0, 6.0, 0.5);
}

TEST(SitePacing, AtMostTwoLinksOfOneSiteRunAtOnce)
{
    SitePacing pacing({0, false});
    pacing.started("douyin");
    EXPECT_TRUE(pacing.mayStart("douyin"));
    pacing.started("douyin");
    EXPECT_FALSE(pacing.mayStart("douyin"));
    EXPECT_TRUE(pacing.mayStart("kuaishou")); // another site is not held
    pacing.finished("douyin", PaceClock::now(), 0);
    EXPECT_TRUE(pacing.mayStart("douyin"));
}

TEST(SitePacing, ARefusalPausesItsSiteLongerWhileRefusalsGoOn)
{
    SitePacing pacing({0, false});
    auto t = PaceClock::now();
    // Each refusal after the pause before it doubles the next pause, up to a minute.
    const std::vector<int> pauses = {5, 10, 20, 40, 60, 60};
    for (int expected : pauses) {
        pacing.started("kuaishou");
        EXPECT_EQ(pacing.finished("kuaishou", t, 429), expected);
        EXPECT_EQ(pacing.pausedFor("kuaishou", t), seconds(expected));
        EXPECT_EQ(pacing.pausedFor("douyin", t), milliseconds(0)); // only its site
        t += seconds(expected);
        EXPECT_EQ(pacing.pausedFor("kuaishou", t), milliseconds(0));
    }
    // A link the site answers ends the run: the next refusal pauses 5 s again.
    pacing.started("kuaishou");
    EXPECT_EQ(pacing.finished("kuaishou", t, 0), 0);
    pacing.started("kuaishou");
    EXPECT_EQ(pacing.finished("kuaishou", t, 461), 5);
}

TEST(SitePacing, RefusalsDuringOnePauseAreOnePause)
{
    SitePacing pacing({0, false});
    const auto t = PaceClock::now();
    pacing.started("douyin");
    pacing.started("douyin");
    EXPECT_EQ(pacing.finished("douyin", t, 403), 5);
    // The link that ran beside it is refused too: the same pause, told once.
    EXPECT_EQ(pacing.finished("douyin", t + seconds(1), 403), 0);
    EXPECT_EQ(pacing.pausedFor("douyin", t + seconds(1)), seconds(4));
    // Other statuses are no refusal.
    for (int status : {200, 404, 500, 302}) {
        pacing.started("bilibili");
        EXPECT_EQ(pacing.finished("bilibili", t, status), 0) << status;
    }
}

} // namespace
