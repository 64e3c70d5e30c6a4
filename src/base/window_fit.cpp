#include "base/window_fit.h"

#include <algorithm>

namespace base {

namespace {

// One axis: pull the far edge in first, then the near edge, which wins when both stick out.
int fitAxis(int wanted, int length, int start, int extent)
{
    const int end = start + extent;
    int place = wanted;
    if (place + length > end)
        place = end - length;
    return std::max(place, start);
}

} // namespace

ScreenPoint fitInside(ScreenPoint wanted, int width, int height, const ScreenRect& area)
{
    return {fitAxis(wanted.x, width, area.x, area.width),
            fitAxis(wanted.y, height, area.y, area.height)};
}

} // namespace base
