#include "resolve/page_sources.h"

#include "base/myfuns.h"
#include "resolve/json_reading.h"

#include <cctype>
#include <string_view>
#include <utility>

using namespace resolve;

namespace {

const char* const kTitleStart = "<title>";
const char* const kTitleEnd = "</title>";

std::string pageTitle(const std::string& source)
{
    return SanitizeFileName(TextBetween(source, kTitleStart, kTitleEnd));
}

std::string withoutSecureScheme(const std::string& address)
{
    return ReplaceAllNoCase(address, "https://", "http://");
}

// The first non-empty text among the named string members, then the first entry of the
// named address lists.
std::string streamAddress(const Json& entry)
{
    for (const char* name : {"baseUrl", "base_url"}) {
        if (const Json* url = memberOf(entry, name); url && url->is_string()) {
            if (std::string text = jsonValueText(*url); !text.empty()) {
                return text;
            }
        }
    }
    for (const char* name : {"backupUrl", "backup_url"}) {
        if (const Json* list = memberOf(entry, name);
            list && list->is_array() && !list->empty() && list->front().is_string()) {
            return jsonValueText(list->front());
        }
    }
    return {};
}

double numberMember(const Json& entry, const char* name)
{
    const Json* value = memberOf(entry, name);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// The address of the entry with the highest id (quality), then bandwidth; the first of equals.
std::string bestStream(const Json* streams)
{
    if (!streams || !streams->is_array()) {
        return {};
    }
    std::string best;
    std::pair<double, double> bestRank{-1.0, -1.0};
    for (const Json& entry : *streams) {
        if (!entry.is_object()) {
            continue;
        }
        std::string address = streamAddress(entry);
        const std::pair rank{numberMember(entry, "id"), numberMember(entry, "bandwidth")};
        if (!address.empty() && (best.empty() || rank > bestRank)) {
            best = std::move(address);
            bestRank = rank;
        }
    }
    return best;
}

// The value of attribute `name` inside one tag's text; nothing when it is absent.
bool attributeOf(const std::string& tag, const std::string& name, std::string& value)
{
    for (std::size_t at = tag.find(name + "="); at != std::string::npos;
         at = tag.find(name + "=", at + 1)) {
        const bool separate = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' ||
                                         tag[at - 1] == '\n' || tag[at - 1] == '\r');
        const std::size_t open = at + name.size() + 1;
        if (!separate || open >= tag.size() || (tag[open] != '"' && tag[open] != '\'')) {
            continue;
        }
        const std::size_t close = tag.find(tag[open], open + 1);
        if (close == std::string::npos) {
            return false;
        }
        value = tag.substr(open + 1, close - open - 1);
        return true;
    }
    return false;
}

} // namespace

KuaishouPage resolve::readKuaishouPage(const std::string& pageSource)
{
    KuaishouPage page;
    page.source = ReplaceAllNoCase(pageSource, "&amp;", "&");
    page.source = ReplaceAllNoCase(page.source, "&quot;", "\"");
    // The second cut searches inside the element, so src may follow other attributes.
    const std::string element =
        TextBetween(page.source, "<video crossorigin=\"anonymous\" ", "</video>");
    page.videourl = withoutSecureScheme(TextBetween(element, "src=\"", "\""));
    page.title = pageTitle(page.source);
    page.coverurl =
        withoutSecureScheme(TextBetween(page.source, "\"background-image: url(\"", "\""));
    return page;
}

XiaohongshuPage resolve::readXiaohongshuPage(const std::string& pageSource)
{
    XiaohongshuPage page;
    page.source = ReplaceAllNoCase(pageSource, "\\u002F", "/");
    page.videourl = TextBetween(page.source, kXiaohongshuPageMarker, "\"");
    page.state = TextBetween(page.source, "<script>window.__INITIAL_STATE__=", "</script>");
    page.note = NoteDetailTextOf(page.state);
    page.title = SanitizeFileName(TextBetween(page.note, ",\"title\":\"", "\""));
    page.coverurl =
        TextBetween(page.source, "elementtiming=\"note-cover\" style=\"background-image:url(", ")");
    return page;
}

BilibiliPage resolve::readBilibiliPage(const std::string& pageSource)
{
    BilibiliPage page;
    page.playInfo = TextBetween(pageSource, kBilibiliPageMarker, "</script>");
    const BilibiliStreams streams = bilibiliStreamsOf(page.playInfo);
    page.videourl = streams.videourl;
    page.audiourl = streams.audiourl;
    page.coverurl = ogImageOf(pageSource);
    page.title = pageTitle(pageSource);
    return page;
}

// The site's initial state is a script literal, not JSON: it writes absent values as a bare
// `undefined`, which would make the whole document unreadable. Outside strings each such
// token becomes `null`; everything else is left as it is.
std::string resolve::undefinedAsNull(const std::string& script)
{
    static constexpr std::string_view kToken = "undefined";
    std::string out;
    out.reserve(script.size());
    bool inString = false;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < script.size()) {
                out += script[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == 'u' && script.compare(i, kToken.size(), kToken) == 0) {
            const auto isWord = [](char ch) {
                return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$';
            };
            const bool before = i > 0 && isWord(script[i - 1]);
            const std::size_t after = i + kToken.size();
            if (!before && (after >= script.size() || !isWord(script[after]))) {
                out += "null";
                i = after - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string NoteDetailTextOf(const std::string& state)
{
    const auto doc = parseJsonObject(undefinedAsNull(state));
    const Json* note = doc ? memberOf(*doc, "note") : nullptr;
    if (!note || !note->is_object()) {
        return {};
    }
    const Json* details = memberOf(*note, "noteDetailMap");
    return details ? compactJsonText(*details) : std::string();
}

BilibiliStreams resolve::bilibiliStreamsOf(const std::string& playInfo)
{
    BilibiliStreams streams;
    const auto doc = parseJsonObject(playInfo);
    const Json* data = doc ? memberOf(*doc, "data") : nullptr;
    if (!data) {
        return streams;
    }
    if (const Json* dash = memberOf(*data, "dash")) {
        streams.videourl = bestStream(memberOf(*dash, "video"));
        streams.audiourl = bestStream(memberOf(*dash, "audio"));
    }
    if (streams.videourl.empty()) {
        if (const Json* durl = memberOf(*data, "durl");
            durl && durl->is_array() && !durl->empty()) {
            if (const Json* url = memberOf(durl->front(), "url"); url && url->is_string()) {
                streams.videourl = jsonValueText(*url);
            }
        }
    }
    return streams;
}

std::string resolve::ogImageOf(const std::string& pageSource)
{
    for (std::size_t at = pageSource.find("<meta"); at != std::string::npos;
         at = pageSource.find("<meta", at + 5)) {
        // A tag ends at its '>'; one broken off by a new '<' is skipped, so every character
        // is looked at a bounded number of times.
        const std::size_t end = pageSource.find_first_of("<>", at + 1);
        if (end == std::string::npos) {
            break;
        }
        if (pageSource[end] == '<') {
            continue;
        }
        const std::string tag = pageSource.substr(at, end - at);
        std::string kind;
        std::string content;
        const bool isImage = (attributeOf(tag, "property", kind) && kind == "og:image") ||
                             (attributeOf(tag, "name", kind) && kind == "og:image");
        if (isImage && attributeOf(tag, "content", content) && !content.empty()) {
            content = ReplaceAllNoCase(content, "&amp;", "&");
            return content.rfind("//", 0) == 0 ? "https:" + content : content;
        }
    }
    return {};
}
