#pragma once

// Answers of the version action that carry the updater's file list ("data"), for the loopback
// service fixture, and a stand-in downloader that records that it was started.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One element of the list. Numeric fields are written as JSON numbers unless `asText`.
struct UpdateListEntry
{
    std::string filename;
    std::string tofilename;
    std::string version;
    int ischeck_local = 0;
    int ischeck_version = 0;
    std::string size = "0"; // written as it stands when `sizeAsText`, else as a JSON literal
    std::string uptime = "2026-12-01 10:00";
    bool asText = false;
    bool sizeAsText = false;
};

// {"status":1,...,"data":[...]} with the entries in order.
std::string UpdateListAnswer(const std::vector<UpdateListEntry>& entries);

// An answer with a raw "data" value (malformed lists).
std::string UpdateListAnswerRaw(const std::string& dataJson);

// A shell script at `program` that writes "started" and its arguments into `marker`.
void WriteStartRecorder(const std::filesystem::path& program, const std::filesystem::path& marker);

} // namespace testsupport
