#pragma once

// What became of one link of a run: the front ends tell it in their own way (a log line, a
// result line, a JSON object), from this one value.

#include <cstdint>
#include <string>
#include <vector>

namespace session {

struct SavedFile
{
    std::string kind; // "video", "audio", "cover", "picture" (an image post's pictures and clips)
    std::string path;
    std::int64_t bytes = 0;
};

enum class LinkOutcome
{
    Done,        // every part the options ask for was saved
    Failed,      // something was not saved; the failures say what
    Skipped,     // saved before ("跳过已下载的链接")
    Unsupported, // a link of no supported site
    Interrupted, // cut short while it ran (the program's end, or the stop button during one
                 // of its transfers): nothing of it was kept
};

struct LinkResult
{
    std::string link;
    std::string site; // the site key; empty for a link of no supported site
    LinkOutcome outcome = LinkOutcome::Failed;
    std::string title;
    std::string folder;
    std::vector<SavedFile> files;
    std::vector<std::string> failures; // the reasons, in the log's words
    // The site step and the output step ran to their end (a part may not have been saved);
    // false when one of them raised an error.
    bool stepsRan = false;
    // An item of a list: the list link it came from; empty for every other link.
    std::string list;
};

// Every line of a link's steps that tells of a failure carries "失败": the link's result keeps
// those lines.
bool failureLine(const std::string& line);

// The outcome as the result lines name it: "done", "failed", "skipped", "interrupted"; a link
// of no supported site is "failed".
std::string statusText(LinkOutcome outcome);

// The JSON line of a result (without the line end): link, site, status, title, folder, files
// (kind, path, bytes) and failures, in that order; an item of a list has its list link after
// the site ("list").
std::string resultJson(const LinkResult& result);

} // namespace session
