#include "online/remote_tool.h"

#include "base/myfuns.h"

#include <cstdio>
#include <limits>
#include <random>

namespace online {

namespace {
std::optional<std::vector<std::string>> g_toolPaths;
}

void setInstalledRemoteToolPaths(std::optional<std::vector<std::string>> paths)
{
    g_toolPaths = std::move(paths);
}

std::vector<std::string> installedRemoteToolPaths()
{
    if (g_toolPaths)
        return *g_toolPaths;
#ifdef _WIN32
    return {"C:\\Program Files (x86)\\ToDesk\\ToDesk.exe", "C:\\Program Files\\ToDesk\\ToDesk.exe"};
#else
    return {"/opt/todesk/bin/ToDesk"};
#endif
}

std::string remoteToolAddress(const std::string& urlTemplate, int mirrorDigit)
{
    std::string url = urlTemplate;
    const auto at = url.find("{n}");
    if (at != std::string::npos)
        url.replace(at, 3, std::to_string(mirrorDigit % 10));
    return url;
}

int randomMirrorDigit()
{
    static std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 9)(engine);
}

std::string downPercentText(std::int64_t soFar, std::int64_t total)
{
    char text[32];
    const double percent =
        total > 0 ? static_cast<double>(soFar) / static_cast<double>(total) * 100.0 : 0.0;
    std::snprintf(text, sizeof text, "%.2f %%", percent);
    return text;
}

std::string downStatusText(std::int64_t soFar, std::int64_t total, std::int64_t elapsedSeconds)
{
    if (elapsedSeconds <= 0 || soFar <= 0 || total <= 0)
        return {};
    const double rate = static_cast<double>(soFar) / static_cast<double>(elapsedSeconds);
    char remaining[48];
    std::snprintf(remaining, sizeof remaining, "%.2f", static_cast<double>(total - soFar) / rate);
    const auto shown = soFar > std::numeric_limits<std::int32_t>::max()
                           ? std::numeric_limits<std::int32_t>::max()
                           : static_cast<std::int32_t>(soFar);
    return "已下载" + FormatSize(shown) + "，预计需" + remaining + "秒，用时" +
           std::to_string(elapsedSeconds) + "秒";
}

} // namespace online
