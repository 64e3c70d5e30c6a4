#include "session/link_result.h"

#include <nlohmann/json.hpp>

namespace session {

bool failureLine(const std::string& line)
{
    return line.find("失败") != std::string::npos;
}

std::string statusText(LinkOutcome outcome)
{
    switch (outcome) {
    case LinkOutcome::Done:
        return "done";
    case LinkOutcome::Skipped:
        return "skipped";
    case LinkOutcome::Interrupted:
        return "interrupted";
    case LinkOutcome::Failed:
    case LinkOutcome::Unsupported:
        break;
    }
    return "failed";
}

std::string resultJson(const LinkResult& result)
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const SavedFile& file : result.files)
        files.push_back({{"kind", file.kind}, {"path", file.path}, {"bytes", file.bytes}});
    nlohmann::ordered_json line = {{"link", result.link}, {"site", result.site}};
    if (!result.list.empty())
        line["list"] = result.list;
    line["status"] = statusText(result.outcome);
    line["title"] = result.title;
    line["folder"] = result.folder;
    line["files"] = files;
    line["failures"] = result.failures;
    // A title of bytes that are no UTF-8 is written with replacement characters.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace session
