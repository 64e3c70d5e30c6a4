/*
 * Builds the service's JSON answers by joining strings, and a shell script that leaves a trace
 * when run. Text values go through one escaping helper, while raw data and sizes not marked as
 * text are inserted untouched, which lets a test send malformed values. The list builder produces
 * only the array and leaves the envelope around it to the raw variant.
 */
#include "support/update_list_fixture.h"

#include <cstdio>
#include <fstream>

namespace testsupport {

namespace {

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up pass through instead of comparing as negative and
    // being escaped.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string number(int value, bool asText)
{
    return asText ? quoted(std::to_string(value)) : std::to_string(value);
}

} // namespace

std::string UpdateListAnswerRaw(const std::string& dataJson)
{
    return R"({"status":1,"version":"261007","subversion":"01","isupdate":1,"data":)" + dataJson +
           "}";
}

std::string UpdateListAnswer(const std::vector<UpdateListEntry>& entries)
{
    std::string data = "[";
    for (const UpdateListEntry& e : entries) {
        // Longer than the opening "[" means an entry is already there and needs a comma after it.
        if (data.size() > 1)
            data += ",";
        data += "{\"filename\":" + quoted(e.filename) + ",\"tofilename\":" + quoted(e.tofilename) +
                ",\"version\":" + quoted(e.version) +
                ",\"ischeck_local\":" + number(e.ischeck_local, e.asText) +
                ",\"ischeck_version\":" + number(e.ischeck_version, e.asText) +
                ",\"size\":" + (e.sizeAsText ? quoted(e.size) : e.size) +
                ",\"uptime\":" + quoted(e.uptime) + "}";
    }
    return UpdateListAnswerRaw(data + "]");
}

void WriteStartRecorder(const std::filesystem::path& program, const std::filesystem::path& marker)
{
    {
        // The script writes a .tmp file and renames it, so a test that sees the marker finds it
        // complete. The inner block closes the stream before the script can be run.
        std::ofstream out(program, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\necho \"started $*\" > '" << marker.string() << ".tmp'\nmv '"
            << marker.string() << ".tmp' '" << marker.string() << "'\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

} // namespace testsupport
