/*
 * Feeds one input to the Douyin, Kuaishou, Xiaohongshu and Bilibili readers in turn, then to the
 * shared text routines. Each check helper returns an empty string when its rule holds, and
 * exercise() stops at the first non-empty one, so later readers are not reached after a violation.
 * ExerciseParsers wraps the run and turns a stray standard exception into a violation text as
 * well.
 */
#include "parser_exercise.h"

#include "base/myfuns.h"
#include "resolve/page_sources.h"
#include "resolve/uDouyinParser.h"

#include <nlohmann/json.hpp>

#include <exception>

using namespace resolve;

namespace {

std::string checkFileName(const std::string& name, const char* what)
{
    for (const char c : std::string("/ \t*,|?;\\<>:\"\r\n#")) {
        if (name.find(c) != std::string::npos) {
            return std::string(what) + " keeps a removed character";
        }
    }
    return {};
}

std::string checkPartOf(const std::string& part, const std::string& whole, const char* what)
{
    // Empty passes, because a reader that finds nothing returns an empty value.
    if (!part.empty() && whole.find(part) == std::string::npos) {
        return std::string(what) + " is not a part of its input";
    }
    return {};
}

std::string exercise(const std::string& input)
{
    try {
        // The result is dropped; only the kind of error matters here. Any other exception type
        // leaves this try and is reported by ExerciseParsers.
        ParseDouyinDetail(input);
    } catch (const DouyinParseError& e) {
        const std::string message = e.what();
        if (message != kDouyinJsonError && message != kDouyinNoDetailError) {
            return "unexpected Douyin error " + message;
        }
    }
    // The Douyin title is sanitized here before the check, while the other sites' titles are
    // checked just as their readers return them.
    if (auto e = checkFileName(SanitizeFileName(DouyinTitleOf(input)), "Douyin title");
        !e.empty()) {
        return e;
    }
    DouyinVideoIdOf(input);

    const std::string note = NoteDetailTextOf(input);
    if (!note.empty() && !nlohmann::json::accept(note)) {
        return "note details are not JSON";
    }
    const KuaishouPage kuaishou = readKuaishouPage(input);
    if (auto e = checkFileName(kuaishou.title, "Kuaishou title"); !e.empty()) {
        return e;
    }
    const XiaohongshuPage xhs = readXiaohongshuPage(input);
    // The address is cut out of the markup and its references decoded.
    if (auto e = checkPartOf(xhs.videourl, decodeHtmlReferences(xhs.source), "Xiaohongshu video");
        !e.empty()) {
        return e;
    }
    if (auto e = checkPartOf(xhs.state, xhs.source, "Xiaohongshu state"); !e.empty()) {
        return e;
    }
    if (auto e = checkFileName(xhs.title, "Xiaohongshu title"); !e.empty()) {
        return e;
    }
    for (const ItemPicture& picture : xhs.pictures) {
        for (const std::string& url : picture.urls) {
            if (url.empty()) {
                return "an empty Xiaohongshu picture address";
            }
        }
    }
    if (auto e = checkPartOf(titleElementText(input), input, "title element"); !e.empty()) {
        return e;
    }
    const BilibiliPage bili = readBilibiliPage(input);
    if (auto e = checkPartOf(bili.playInfo, input, "Bilibili playback info"); !e.empty()) {
        return e;
    }
    if (auto e = checkFileName(bili.title, "Bilibili title"); !e.empty()) {
        return e;
    }
    // The shared routines on markers taken from the input itself.
    const std::size_t third = input.size() / 3;
    // For 12 bytes of input, third is 4, so start is bytes 4 to 7 and end is bytes 8 and 9. Below
    // 3 bytes both begin at 0; 2 * third never passes the size, so substr cannot throw.
    const std::string start = input.substr(third, 4);
    const std::string end = input.substr(2 * third, 2);
    if (auto e = checkPartOf(TextBetween(input, start, end), input, "TextBetween"); !e.empty()) {
        return e;
    }
    if (!TextBetween(input, "", end).empty() || !TextBetween(input, start, "").empty()) {
        return "TextBetween found an empty marker";
    }
    // The cut at 4096 bytes may split a UTF-8 character, which the sanitizer has to bear too.
    return checkFileName(SanitizeFileName(input.substr(0, 4096)), "SanitizeFileName");
}

} // namespace

std::string ExerciseParsers(const std::string& input)
{
    try {
        return exercise(input);
    } catch (const std::exception& e) {
        return std::string("unexpected error: ") + e.what();
    }
}
