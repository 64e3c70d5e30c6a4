#pragma once

// Reading the title and media addresses of Kuaishou, Xiaohongshu and Bilibili items out of
// their rendered page source. The readers keep the intermediate texts the test-mode dumps
// record.

#include <string>
#include <vector>

namespace resolve {

// A picture of an image post or note, with the clip of a live photo; addresses best first.
struct ItemPicture
{
    std::vector<std::string> urls;
    std::vector<std::string> clipUrls; // empty for a still picture
};

// The text a page source must contain before its values are read.
inline constexpr const char* kKuaishouPageMarker = "video crossorigin=\"anonymous\"";
inline constexpr const char* kXiaohongshuPageMarker = "<meta name=\"og:video\" content=\"";
inline constexpr const char* kBilibiliPageMarker = "<script>window.__playinfo__=";

struct KuaishouPage
{
    std::string source; // after the entity replacements
    std::string title;
    std::string videourl;
    std::string coverurl;
};

struct XiaohongshuPage
{
    std::string source; // after the slash escapes were replaced
    std::string state;  // the initial-state document
    std::string note;   // its note details
    std::string title;
    std::string videourl;
    std::string coverurl;
    // Further addresses of the same files: the note's own video streams; the cover's other
    // pictures (og:image, then the note-cover element's preview).
    std::vector<std::string> videoFallbacks;
    std::vector<std::string> coverFallbacks;
    // An image note's pictures (none when the page names a video).
    std::vector<ItemPicture> pictures;
    // The page holds its whole state, and that is no object even when read as a script.
    bool stateUnreadable = false;
};

struct BilibiliStreams
{
    std::string videourl;
    std::string audiourl;
    // The other addresses of the chosen streams (their backup lists).
    std::vector<std::string> videoFallbacks;
    std::vector<std::string> audioFallbacks;
};

struct BilibiliPage
{
    std::string playInfo; // the playback-info document
    std::string title;
    std::string videourl;
    std::string audiourl;
    std::string coverurl;
    std::vector<std::string> videoFallbacks;
    std::vector<std::string> audioFallbacks;
};

KuaishouPage readKuaishouPage(const std::string& pageSource);
XiaohongshuPage readXiaohongshuPage(const std::string& pageSource);
BilibiliPage readBilibiliPage(const std::string& pageSource);

// The text with its HTML character references decoded once: the named ones an address can
// hold (`&amp;`, `&quot;`, `&apos;`, `&lt;`, `&gt;`, `&nbsp;`, the first four also in capitals)
// and the numeric ones (`&#38;`, `&#x26;`). Anything else, a bare "&" included, stays.
// Every address cut out of a page's markup goes through it.
std::string decodeHtmlReferences(const std::string& text);

// The best video and audio streams of a playback-info document: the dash entries with the
// highest quality, then bandwidth; the old single-file form when there is no dash video.
// Empty addresses when the text is no JSON object or names no stream.
BilibiliStreams bilibiliStreamsOf(const std::string& playInfo);

// The pictures of the note an initial-state document shows (the current note, else the first
// of noteDetailMap), from its imageList: urlDefault, urlPre, then the infoList addresses;
// a live photo's clip from stream.h264[0] (masterUrl, then backupUrls). Empty when the text
// is no JSON object or the note is a video note. Never throws.
std::vector<ItemPicture> xiaohongshuPicturesOf(const std::string& state);

// The text of the page's first title element, whatever attributes it carries; empty when
// there is none.
std::string titleElementText(const std::string& pageSource);

// The content of the page's first meta tag whose property or name is `name`, its references
// decoded; empty when there is none.
std::string metaContentOf(const std::string& pageSource, const std::string& name);

// The content of the page's og:image meta tag, with "https:" put before a scheme-relative
// address; empty when there is none.
std::string ogImageOf(const std::string& pageSource);

} // namespace resolve

// note.noteDetailMap of an initial-state document as compact JSON in document order; empty
// when the text is no JSON object or lacks either member. The state is read as the page's
// script writes it (scriptLiteralAsJson). Never throws.
std::string NoteDetailTextOf(const std::string& state);
