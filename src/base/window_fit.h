#pragma once

// Where a window goes on a screen: pure geometry, so both programs and their tests share it.

namespace base {

struct ScreenRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ScreenPoint
{
    int x = 0;
    int y = 0;

    bool operator==(const ScreenPoint&) const = default;
};

// The top-left corner for a window of outer size width × height that should sit at `wanted`:
// `wanted` itself when the window lies inside `area` there, otherwise moved just enough to
// lie inside it. A window larger than the area keeps its top-left corner inside, so its title
// bar stays reachable.
ScreenPoint fitInside(ScreenPoint wanted, int width, int height, const ScreenRect& area);

} // namespace base
