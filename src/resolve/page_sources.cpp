#include "resolve/page_sources.h"

#include "base/myfuns.h"
#include "resolve/json_reading.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <optional>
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

// Every address of a stream entry, in the order streamAddress prefers them.
std::vector<std::string> streamAddresses(const Json& entry)
{
    std::vector<std::string> urls;
    const auto add = [&urls](const Json& value) {
        if (value.is_string() && !value.get_ref<const std::string&>().empty() &&
            std::find(urls.begin(), urls.end(), value.get<std::string>()) == urls.end())
            urls.push_back(value.get<std::string>());
    };
    for (const char* name : {"baseUrl", "base_url"})
        if (const Json* url = memberOf(entry, name))
            add(*url);
    for (const char* name : {"backupUrl", "backup_url"})
        if (const Json* list = memberOf(entry, name); list && list->is_array())
            for (const Json& url : *list)
                add(url);
    return urls;
}

double numberMember(const Json& entry, const char* name)
{
    const Json* value = memberOf(entry, name);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

// The entry with the highest id (quality), then bandwidth, that has an address; the first of
// equals.
const Json* bestStreamEntry(const Json* streams)
{
    if (!streams || !streams->is_array()) {
        return nullptr;
    }
    const Json* best = nullptr;
    std::pair<double, double> bestRank{-1.0, -1.0};
    for (const Json& entry : *streams) {
        if (!entry.is_object() || streamAddress(entry).empty()) {
            continue;
        }
        const std::pair rank{numberMember(entry, "id"), numberMember(entry, "bandwidth")};
        if (!best || rank > bestRank) {
            best = &entry;
            bestRank = rank;
        }
    }
    return best;
}

// The best entry's address, and its other addresses as fallbacks.
std::string bestStream(const Json* streams, std::vector<std::string>& fallbacks)
{
    const Json* entry = bestStreamEntry(streams);
    if (!entry) {
        return {};
    }
    std::string first = streamAddress(*entry);
    for (const std::string& url : streamAddresses(*entry))
        if (url != first)
            fallbacks.push_back(url);
    return first;
}

// The first text among the named members of an object.
std::string firstText(const Json& object, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (const Json* value = memberOf(object, name);
            value && value->is_string() && !value->get_ref<const std::string&>().empty())
            return value->get<std::string>();
    return {};
}

void addAddress(std::vector<std::string>& urls, std::string url)
{
    if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end())
        urls.push_back(std::move(url));
}

ItemPicture notePicture(const Json& image)
{
    ItemPicture picture;
    if (!image.is_object())
        return picture;
    addAddress(picture.urls, firstText(image, {"urlDefault"}));
    addAddress(picture.urls, firstText(image, {"urlPre"}));
    if (const Json* infos = memberOf(image, "infoList"); infos && infos->is_array())
        for (const Json& info : *infos)
            if (info.is_object())
                addAddress(picture.urls, firstText(info, {"url"}));
    const Json* stream = memberOf(image, "stream");
    const Json* h264 = stream && stream->is_object() ? memberOf(*stream, "h264") : nullptr;
    if (h264 && h264->is_array() && !h264->empty() && h264->front().is_object()) {
        const Json& clip = h264->front();
        addAddress(picture.clipUrls, firstText(clip, {"masterUrl"}));
        if (const Json* backups = memberOf(clip, "backupUrls"); backups && backups->is_array())
            for (const Json& url : *backups)
                if (url.is_string())
                    addAddress(picture.clipUrls, url.get<std::string>());
    }
    return picture;
}

// The note object the initial state shows: the current note's entry, else the first one.
const Json* shownNote(const Json& state)
{
    const Json* note = memberOf(state, "note");
    const Json* details = note && note->is_object() ? memberOf(*note, "noteDetailMap") : nullptr;
    if (!details || !details->is_object() || details->empty())
        return nullptr;
    const Json* entry = &details->begin().value();
    if (const Json* current = memberOf(*note, "currentNoteId"); current && current->is_string())
        if (const Json* named = memberOf(*details, current->get<std::string>()))
            entry = named;
    const Json* shown = entry->is_object() ? memberOf(*entry, "note") : nullptr;
    return shown && shown->is_object() ? shown : nullptr;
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

// note.noteDetailMap as compact JSON; empty when either is missing.
std::string noteDetailsText(const Json& state)
{
    const Json* note = memberOf(state, "note");
    if (!note || !note->is_object())
        return {};
    const Json* details = memberOf(*note, "noteDetailMap");
    return details ? compactJsonText(*details) : std::string();
}

// The pictures of an image note; none for a video note.
std::vector<ItemPicture> notePictures(const Json* note)
{
    std::vector<ItemPicture> pictures;
    if (!note)
        return pictures;
    if (const Json* type = memberOf(*note, "type"); type && type->is_string() && *type == "video")
        return pictures;
    const Json* images = memberOf(*note, "imageList");
    if (!images || !images->is_array())
        return pictures;
    for (const Json& image : *images)
        pictures.push_back(notePicture(image));
    return pictures;
}

// The numeric reference `&#…;` whose digits start at `at`: its character (U+FFFD for one that
// names none, as browsers read it) and the length of the digits; nothing when malformed.
std::optional<std::pair<char32_t, std::size_t>> numericReference(std::string_view text,
                                                                 std::size_t at)
{
    const bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    const std::size_t first = at + (hex ? 1 : 0);
    std::size_t end = first;
    std::uint32_t value = 0;
    while (end < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[end]))
                                     : std::isdigit(static_cast<unsigned char>(text[end])))) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
        value = std::min<std::uint32_t>(0x110000, value * (hex ? 16 : 10) +
                                                      (c <= '9' ? c - '0' : c - 'a' + 10));
        ++end;
    }
    if (end == first || end >= text.size() || text[end] != ';')
        return std::nullopt;
    const bool none = value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
    return std::pair{none ? char32_t{0xFFFD} : char32_t{value}, end - at};
}

constexpr std::pair<std::string_view, std::string_view> kNamedReferences[] = {
    {"amp;", "&"}, {"AMP;", "&"}, {"quot;", "\""}, {"QUOT;", "\""}, {"apos;", "'"},
    {"lt;", "<"},  {"LT;", "<"},  {"gt;", ">"},    {"GT;", ">"},    {"nbsp;", "\u00a0"},
};

// The shown note's members and addresses the reader needs from the initial state.
struct NoteState
{
    std::string desc;
    std::vector<std::string> streamUrls; // every video stream address, h264 first
};

// The addresses of the note's video streams: the h264 entries first, then those of the other
// codecs in the order the player lists them; in each entry masterUrl, then backupUrls.
std::vector<std::string> noteStreamUrls(const Json& note)
{
    std::vector<std::string> urls;
    const Json* video = memberOf(note, "video");
    const Json* media = video ? memberOf(*video, "media") : nullptr;
    const Json* stream = media ? memberOf(*media, "stream") : nullptr;
    if (!stream || !stream->is_object())
        return urls;
    const auto addEntries = [&urls](const Json& entries) {
        if (!entries.is_array())
            return;
        for (const Json& entry : entries) {
            addAddress(urls, firstText(entry, {"masterUrl"}));
            if (const Json* backups = memberOf(entry, "backupUrls"); backups && backups->is_array())
                for (const Json& url : *backups)
                    if (url.is_string())
                        addAddress(urls, url.get<std::string>());
        }
    };
    if (const Json* h264 = memberOf(*stream, "h264"))
        addEntries(*h264);
    for (const auto& [codec, entries] : stream->items())
        if (codec != "h264")
            addEntries(entries);
    return urls;
}

NoteState noteStateOf(const Json* note)
{
    NoteState state;
    if (!note)
        return state;
    if (const Json* desc = memberOf(*note, "desc"); desc && desc->is_string())
        state.desc = desc->get<std::string>();
    state.streamUrls = noteStreamUrls(*note);
    return state;
}

const char* const kStateStart = "<script>window.__INITIAL_STATE__=";
const char* const kNoteSiteEnding = " - 小红书";

// The name of a note whose title is empty: og:title without the site's ending, else the first
// line of its text.
std::string untitledNoteName(const std::string& source, const std::string& desc)
{
    std::string title = metaContentOf(source, "og:title");
    const std::string_view ending = kNoteSiteEnding;
    if (title.size() >= ending.size() &&
        title.compare(title.size() - ending.size(), ending.size(), ending) == 0)
        title.erase(title.size() - ending.size());
    if (std::string name = SanitizeFileName(title); !name.empty())
        return name;
    return SanitizeFileName(desc.substr(0, desc.find_first_of("\r\n")));
}

// The old form's segments: each entry's url, then its backup addresses, in the order of their
// `order` numbers (entries without one keep their place after those with one). Entries
// without an address are left out.
std::vector<std::vector<std::string>> durlSegments(const Json* durl)
{
    std::vector<std::pair<double, std::vector<std::string>>> numbered;
    if (!durl || !durl->is_array())
        return {};
    for (const Json& entry : *durl) {
        if (!entry.is_object())
            continue;
        std::vector<std::string> urls;
        addAddress(urls, firstText(entry, {"url"}));
        for (const char* name : {"backup_url", "backupUrl"})
            if (const Json* list = memberOf(entry, name); list && list->is_array())
                for (const Json& url : *list)
                    if (url.is_string())
                        addAddress(urls, url.get<std::string>());
        const Json* order = memberOf(entry, "order");
        const double at = order && order->is_number() ? order->get<double>() : 1e18;
        if (!urls.empty())
            numbered.emplace_back(at, std::move(urls));
    }
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<std::string>> segments;
    for (auto& entry : numbered)
        segments.push_back(std::move(entry.second));
    return segments;
}

// The JSON object at the start of a script text, without what the script does after it;
// empty when the brackets do not close.
std::string leadingObject(const std::string& script)
{
    const std::size_t open = script.find_first_not_of(" \t\r\n");
    if (open == std::string::npos || script[open] != '{')
        return {};
    int depth = 0;
    bool inString = false;
    for (std::size_t i = open; i < script.size(); ++i) {
        const char c = script[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return script.substr(open, i - open + 1);
        }
    }
    return {};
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
    // The two replacements above are the site's own; the other references are decoded in the
    // addresses alone.
    page.videourl = withoutSecureScheme(decodeHtmlReferences(TextBetween(element, "src=\"", "\"")));
    page.title = pageTitle(page.source);
    page.coverurl = withoutSecureScheme(
        decodeHtmlReferences(TextBetween(page.source, "\"background-image: url(\"", "\"")));
    return page;
}

XiaohongshuPage resolve::readXiaohongshuPage(const std::string& pageSource)
{
    XiaohongshuPage page;
    page.source = ReplaceAllNoCase(pageSource, "\\u002F", "/");
    page.videourl = decodeHtmlReferences(TextBetween(page.source, kXiaohongshuPageMarker, "\""));
    page.state = TextBetween(page.source, kStateStart, "</script>");
    const std::optional<Json> doc = parseScriptObject(page.state);
    // A state cut off by a page still arriving may parse later; one written wrongly never will.
    const std::size_t stateAt = page.source.find(kStateStart);
    page.stateUnreadable = !doc && stateAt != std::string::npos &&
                           page.source.find("</script>", stateAt) != std::string::npos &&
                           !endsUnfinished(page.state);
    page.note = doc ? noteDetailsText(*doc) : std::string();
    const Json* shown = doc ? shownNote(*doc) : nullptr;
    const NoteState note = noteStateOf(shown);
    page.title = SanitizeFileName(TextBetween(page.note, ",\"title\":\"", "\""));
    if (page.title.empty())
        page.title = untitledNoteName(page.source, note.desc);
    for (const std::string& url : note.streamUrls)
        if (url != page.videourl)
            page.videoFallbacks.push_back(url);
    if (page.videourl.empty())
        page.pictures = notePictures(shown);

    // The full picture first; the note-cover element shows a small preview of it.
    std::vector<std::string> covers;
    if (!page.pictures.empty())
        covers = page.pictures.front().urls; // an image note's cover is its first picture
    addAddress(covers, ogImageOf(page.source));
    addAddress(covers, decodeHtmlReferences(TextBetween(
                           page.source,
                           "elementtiming=\"note-cover\" style=\"background-image:url(", ")")));
    if (!covers.empty()) {
        page.coverurl = covers.front();
        page.coverFallbacks.assign(covers.begin() + 1, covers.end());
    }
    return page;
}

BilibiliPage resolve::readBilibiliPage(const std::string& pageSource)
{
    BilibiliPage page;
    page.playInfo = TextBetween(pageSource, kBilibiliPageMarker, "</script>");
    const BilibiliStreams streams = bilibiliStreamsOf(page.playInfo);
    page.videourl = streams.videourl;
    page.audiourl = streams.audiourl;
    page.videoFallbacks = streams.videoFallbacks;
    page.audioFallbacks = streams.audioFallbacks;
    page.videoSegments = streams.videoSegments;
    // og:image names a scaled copy; the address without its suffix is the full picture.
    page.coverurl = withoutSizeSuffix(ogImageOf(pageSource));
    const std::string state =
        TextBetween(pageSource, "<script>window.__INITIAL_STATE__=", "</script>");
    page.hasState = !state.empty();
    page.parts = bilibiliPartsOf(state);
    page.pageAddress = ogPropertyOf(pageSource, "og:url");
    // The site writes its title element with attributes.
    page.title = SanitizeFileName(titleElementText(pageSource));
    return page;
}

std::string NoteDetailTextOf(const std::string& state)
{
    const auto doc = parseScriptObject(state);
    return doc ? noteDetailsText(*doc) : std::string();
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
        streams.videourl = bestStream(memberOf(*dash, "video"), streams.videoFallbacks);
        streams.audiourl = bestStream(memberOf(*dash, "audio"), streams.audioFallbacks);
    }
    if (streams.videourl.empty()) {
        streams.videoFallbacks.clear();
        streams.videoSegments = durlSegments(memberOf(*data, "durl"));
        if (!streams.videoSegments.empty()) {
            const std::vector<std::string>& first = streams.videoSegments.front();
            streams.videourl = first.front();
            streams.videoFallbacks.assign(first.begin() + 1, first.end());
        }
        if (streams.videoSegments.size() < 2)
            streams.videoSegments.clear();
    }
    return streams;
}

std::string resolve::decodeHtmlReferences(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (std::size_t at = text.find('&'); at != std::string::npos; at = text.find('&', i)) {
        out.append(text, i, at - i);
        i = at + 1;
        const std::string_view rest = std::string_view(text).substr(at + 1);
        if (!rest.empty() && rest.front() == '#') {
            if (const auto numeric = numericReference(rest, 1)) {
                base::appendUtf8(out, numeric->first);
                i = at + 3 + numeric->second; // "&#", the digits and ";"
                continue;
            }
        } else {
            const auto named = std::find_if(
                std::begin(kNamedReferences), std::end(kNamedReferences),
                [&rest](const auto& ref) { return rest.substr(0, ref.first.size()) == ref.first; });
            if (named != std::end(kNamedReferences)) {
                out.append(named->second);
                i = at + 1 + named->first.size();
                continue;
            }
        }
        out += '&';
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string resolve::metaContentOf(const std::string& pageSource, const std::string& name)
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
        const bool named = (attributeOf(tag, "property", kind) && kind == name) ||
                           (attributeOf(tag, "name", kind) && kind == name);
        if (named && attributeOf(tag, "content", content) && !content.empty()) {
            return decodeHtmlReferences(content);
        }
    }
    return {};
}

std::string resolve::ogPropertyOf(const std::string& pageSource, const std::string& property)
{
    const std::string content = metaContentOf(pageSource, property);
    return content.rfind("//", 0) == 0 ? "https:" + content : content;
}

std::string resolve::ogImageOf(const std::string& pageSource)
{
    return ogPropertyOf(pageSource, "og:image");
}

std::vector<ItemPicture> resolve::xiaohongshuPicturesOf(const std::string& state)
{
    const auto doc = parseScriptObject(state);
    return notePictures(doc ? shownNote(*doc) : nullptr);
}

std::string resolve::titleElementText(const std::string& pageSource)
{
    for (std::size_t at = pageSource.find("<title"); at != std::string::npos;
         at = pageSource.find("<title", at + 6)) {
        const std::size_t after = at + 6;
        // "<titlebar>" is another element.
        if (after < pageSource.size() && pageSource[after] != '>' &&
            !std::isspace(static_cast<unsigned char>(pageSource[after])))
            continue;
        const std::size_t open = pageSource.find('>', after);
        if (open == std::string::npos)
            return {};
        const std::size_t close = pageSource.find(kTitleEnd, open + 1);
        return close == std::string::npos ? std::string()
                                          : pageSource.substr(open + 1, close - open - 1);
    }
    return {};
}

std::vector<BilibiliPart> resolve::bilibiliPartsOf(const std::string& state)
{
    std::vector<BilibiliPart> parts;
    const auto doc = parseJsonObject(leadingObject(state));
    const Json* video = doc ? memberOf(*doc, "videoData") : nullptr;
    const Json* pages = video && video->is_object() ? memberOf(*video, "pages") : nullptr;
    if (!pages || !pages->is_array())
        return parts;
    for (const Json& entry : *pages) {
        const Json* page = entry.is_object() ? memberOf(entry, "page") : nullptr;
        if (!page || !page->is_number_integer() || page->get<std::int64_t>() < 1 ||
            page->get<std::int64_t>() > 100000)
            continue;
        parts.push_back({static_cast<int>(page->get<std::int64_t>()), firstText(entry, {"part"})});
    }
    return parts;
}

std::string resolve::withoutSizeSuffix(const std::string& address)
{
    const std::size_t query = address.find_first_of("?#");
    const std::size_t name = address.rfind('/', query == std::string::npos ? query : query - 1);
    const std::size_t at = address.find('@', name == std::string::npos ? 0 : name);
    if (at == std::string::npos || (query != std::string::npos && at > query))
        return address;
    return address.substr(0, at) + (query == std::string::npos ? "" : address.substr(query));
}
