#include "serve/task_request.h"

#include "download/batch_driver.h"
#include "links/link_list.h"
#include "platform/utf8_path.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <limits>

namespace serve {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

RequestFault badRequest(const std::string& reason)
{
    return {400, reason};
}

// Lines ended by CR LF, CR or LF, as the link box holds them: CR LF after each.
std::string boxText(const std::string& text)
{
    std::string box;
    box.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            box += "\r\n";
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            box += c;
        }
    }
    return box + "\r\n";
}

std::optional<RequestFault> readFlag(const Json& value, const std::string& name, bool& flag)
{
    if (!value.is_boolean())
        return badRequest("选项 " + name + " 需要 true 或 false");
    flag = value.get<bool>();
    return std::nullopt;
}

std::optional<RequestFault> readOptions(const Json& given, const std::string& root,
                                        TaskOptions& options)
{
    if (!given.is_object())
        return badRequest("options 需要是对象");
    for (const auto& [name, value] : given.items()) {
        std::optional<RequestFault> fault;
        if (name == "output") {
            if (!value.is_string())
                return badRequest("选项 output 需要是文字");
            options.output = value.get<std::string>();
            if (!folderUnder(root, options.output))
                return badRequest("保存目录不在服务的保存目录之内：" + options.output);
        } else if (name == "no-audio") {
            fault = readFlag(value, name, options.noAudio);
        } else if (name == "no-cover") {
            fault = readFlag(value, name, options.noCover);
        } else if (name == "skip-done") {
            fault = readFlag(value, name, options.skipDone);
        } else if (name == "quality") {
            options.quality = value.is_string()
                                  ? resolve::videoQualityNamed(value.get<std::string>())
                                  : std::nullopt;
            if (!options.quality)
                return badRequest("选项 quality 需要 best 或 compatible");
        } else if (name == "limit") {
            if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
                value.get<std::int64_t>() > std::numeric_limits<int>::max())
                return badRequest("选项 limit 需要不小于 0 的整数（0 为不限）");
            options.limit = value.get<int>();
        } else if (name == "since") {
            if (!value.is_string() || value.get<std::string>().empty() ||
                !session::listSinceOf(value.get<std::string>()))
                return badRequest("选项 since 需要 YYYY-MM-DD 格式的日期");
            options.since = value.get<std::string>();
        } else {
            return badRequest("未知选项：" + name);
        }
        if (fault)
            return fault;
    }
    return std::nullopt;
}

bool inside(const fs::path& folder, const fs::path& root)
{
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty())
            continue; // the root's trailing separator
        if (f == folder.end() || *f != *r)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> folderUnder(const std::string& root, const std::string& output)
{
    if (output.find('\0') != std::string::npos)
        return std::nullopt;
    const fs::path relative = platform::pathFromUtf8(output);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return std::nullopt;
    const fs::path base = platform::pathFromUtf8(root).lexically_normal();
    const fs::path folder = (base / relative).lexically_normal();
    if (!inside(folder, base))
        return std::nullopt;
    // A link below the root that points out of it leads out too.
    std::error_code ec;
    const fs::path realBase = fs::weakly_canonical(base, ec);
    const fs::path realFolder = ec ? fs::path() : fs::weakly_canonical(folder, ec);
    if (ec || !inside(realFolder, realBase))
        return std::nullopt;
    std::string text = platform::utf8FromPath(folder);
    if (!text.empty() && text.back() != fs::path::preferred_separator)
        text += static_cast<char>(fs::path::preferred_separator);
    return text;
}

std::variant<TaskRequest, RequestFault> readTaskRequest(const std::string& body,
                                                        const std::string& root)
{
    if (body.size() > kBodyLimit)
        return RequestFault{413, "输入过大"};
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded())
        return badRequest("JSON 无法解析");
    if (!json.is_object())
        return badRequest("请求需要是 JSON 对象");
    TaskRequest request;
    bool hasLinks = false;
    for (const auto& [name, value] : json.items()) {
        if (name == "links") {
            if (!value.is_string())
                return badRequest("links 需要是文字");
            hasLinks = true;
            const std::string box = links::cleanupAddresses(boxText(value.get<std::string>()));
            request.links = download::collectBatchList(box).links;
        } else if (name == "options") {
            if (auto fault = readOptions(value, root, request.options))
                return *fault;
        } else {
            return badRequest("未知字段：" + name);
        }
    }
    if (!hasLinks)
        return badRequest("缺少 links");
    if (request.links.size() > kLinkLimit)
        return RequestFault{413, "输入过大"};
    if (request.links.empty())
        return badRequest("请输入最少一个地址下载");
    return request;
}

std::string optionsJson(const TaskOptions& options)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (!options.output.empty())
        json["output"] = options.output;
    if (options.noAudio)
        json["no-audio"] = true;
    if (options.noCover)
        json["no-cover"] = true;
    if (options.skipDone)
        json["skip-done"] = true;
    if (options.quality)
        json["quality"] = *options.quality == resolve::VideoQuality::Best ? "best" : "compatible";
    if (options.limit >= 0)
        json["limit"] = options.limit;
    if (!options.since.empty())
        json["since"] = options.since;
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TaskOptions optionsFromJson(const std::string& text)
{
    const Json json = Json::parse(text, nullptr, false);
    TaskOptions options;
    if (!json.is_object())
        return options;
    options.output = json.value("output", std::string());
    options.noAudio = json.value("no-audio", false);
    options.noCover = json.value("no-cover", false);
    options.skipDone = json.value("skip-done", false);
    if (json.contains("quality") && json["quality"].is_string())
        options.quality = resolve::videoQualityNamed(json["quality"].get<std::string>());
    if (json.contains("limit") && json["limit"].is_number_integer())
        options.limit = json["limit"].get<int>();
    options.since = json.value("since", std::string());
    return options;
}

session::RunOptions taskRunOptions(const session::RunOptions& service, const std::string& root,
                                   const TaskOptions& options)
{
    session::RunOptions run = service;
    // Checked when the task was taken; should it lead out of the root by now (a link made
    // there since), the root itself is used.
    run.download.layout.saveroompath = folderUnder(root, options.output).value_or(root);
    if (options.noAudio)
        run.download.audio = false;
    if (options.noCover)
        run.download.cover = false;
    if (options.skipDone)
        run.skipDone = true;
    if (options.quality)
        run.videoQuality = *options.quality;
    if (options.limit >= 0)
        run.listLimit = options.limit;
    if (const auto since = session::listSinceOf(options.since); since && *since != 0)
        run.listSince = *since;
    return run;
}

} // namespace serve
