#include "base/window_fit.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowFit, MovesJustEnoughToLieInsideTheArea)
{
    // The main window with its frame (1192 × 672) at its designed place, and a history-sized one.
    const base::ScreenRect small{0, 0, 1366, 738}; // 1366 × 768 less a 30-pixel panel
    const base::ScreenRect large{0, 0, 1920, 1050};
    const base::ScreenRect right{1366, 0, 1920, 1080}; // a second screen beside the first
    struct Case
    {
        base::ScreenPoint wanted;
        int width, height;
        base::ScreenRect area;
        base::ScreenPoint expected;
    } cases[] = {
        {{411, 154}, 1192, 672, large, {411, 154}},  // fits: stays at the designed place
        {{411, 154}, 1192, 672, small, {174, 66}},   // right and bottom edges pulled in
        {{-50, -20}, 500, 300, small, {0, 0}},       // left and top edges pulled in
        {{1500, 100}, 500, 300, right, {1500, 100}}, // on the second screen, fits there
        {{3200, 900}, 500, 300, right, {2786, 780}},
        {{100, 100}, 1600, 900, small, {0, 0}}, // larger than the area: corner stays inside
        {{0, 0}, 1366, 738, small, {0, 0}},     // exactly as large as the area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::fitInside(c.wanted, c.width, c.height, c.area), c.expected)
            << c.wanted.x << "," << c.wanted.y << " " << c.width << "x" << c.height;
    }
}

} // namespace
