#include "download/batch_driver.h"

#include "base/myfuns.h"
#include "download/file_fetcher.h"
#include "resolve/site_classification.h"

#include <chrono>

using namespace download;

namespace {

bool beginsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

BatchList download::collectBatchList(const std::string& boxText)
{
    BatchList list;
    for (const std::string& raw : splitLines(boxText)) {
        const std::string line = base::trim(raw);
        if (!beginsWith(line, "http://") && !beginsWith(line, "https://"))
            continue;
        list.links.push_back(line);
        if (SiteKeyOf(line).empty())
            list.hasUnsupported = true;
    }
    return list;
}

std::string LoadAddress(const std::string& link, const std::string& seconds)
{
    const char* separator = link.find('?') == std::string::npos ? "?t=" : "&t=";
    return link + separator + seconds;
}

std::string LoadAddress(const std::string& link)
{
    // LocalNow holds the local wall-clock time as its count since the epoch.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(base::localNow().time_since_epoch());
    return LoadAddress(link, std::to_string(seconds.count()));
}

std::string download::removeLinkLines(const std::string& boxText, const std::string& link)
{
    return ReplaceAllNoCase(boxText, link + "\r\n", "");
}

std::string download::batchPercentText(int r, int total)
{
    return download::progressPercentText(r, total);
}

std::vector<std::string> download::batchSummaryLines(const BatchTally& tally)
{
    std::string line = "下载结束：完成" + std::to_string(tally.done) + "个链接，失败" +
                       std::to_string(tally.failed) + "个链接";
    if (tally.skipped > 0)
        line += "，跳过" + std::to_string(tally.skipped) + "个";
    if (tally.unsupported > 0)
        line += "，不支持" + std::to_string(tally.unsupported) + "个";
    std::vector<std::string> lines{line + "，保存" + std::to_string(tally.filesSaved) + "个文件"};
    if (!tally.failedLinks.empty())
        lines.push_back("失败的链接：");
    lines.insert(lines.end(), tally.failedLinks.begin(), tally.failedLinks.end());
    return lines;
}

std::string download::countdownText(int seconds)
{
    const std::string digits = std::to_string(seconds);
    return seconds >= 0 && seconds < 10 ? "0" + digits : digits;
}
