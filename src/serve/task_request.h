#pragma once

// What a client asks the service for: the body of POST /api/tasks, read and checked, and the
// run's options it makes for its task. A body is refused with the status and the reason the
// API answers: past its limits (1 MiB, 10 000 links), JSON that cannot be read, a member or an
// option it does not know, a value of the wrong kind, an output folder outside the service's
// root.

#include "resolve/video_quality.h"
#include "session/run_options.h"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace serve {

inline constexpr std::size_t kBodyLimit = 1024 * 1024;
inline constexpr std::size_t kLinkLimit = 10000;

// The command line's options a task may carry, under their long names: "output" (a folder
// under the service's root, relative to it), "no-audio", "no-cover", "skip-done", "quality"
// ("best" or "compatible").
struct TaskOptions
{
    std::string output;
    bool noAudio = false;
    bool noCover = false;
    bool skipDone = false;
    std::optional<resolve::VideoQuality> quality;
    int limit = -1;    // the most posts of a list link; -1: the service's setting
    std::string since; // YYYY-MM-DD: the first day of a list's posts; empty: the setting
};

struct TaskRequest
{
    std::vector<std::string> links; // cleaned as the link box's cleanup does
    TaskOptions options;
};

struct RequestFault
{
    int status = 400; // 400, or 413 past a limit
    std::string reason;
};

// `root` is the service's root folder, ending with the folder separator.
std::variant<TaskRequest, RequestFault> readTaskRequest(const std::string& body,
                                                        const std::string& root);

// The options as the queue keeps them (a JSON object of the keys above), and back.
std::string optionsJson(const TaskOptions& options);
TaskOptions optionsFromJson(const std::string& json);

// The folder `output` names under `root` (with the separator); nothing when it is absolute or
// leads out of the root, also through a symbolic link already there.
std::optional<std::string> folderUnder(const std::string& root, const std::string& output);

// The run's options of a task: the service's, with the task's over them.
session::RunOptions taskRunOptions(const session::RunOptions& service, const std::string& root,
                                   const TaskOptions& options);

} // namespace serve
