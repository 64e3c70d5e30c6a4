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
    // A video of the old form served in several segments: each segment's addresses (url, then
    // its backups), in the order the answer numbers them. Empty for a video in one piece.
    std::vector<std::vector<std::string>> videoSegments;
};

// A part of a multi-part video, as the page's state lists it.
struct BilibiliPart
{
    int page = 0; // from 1
    std::string title;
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
    std::vector<std::vector<std::string>> videoSegments;
    std::vector<BilibiliPart> parts; // the video's parts; one or none for a video of one part
    bool hasState = false;           // the source holds the page's initial state
    std::string pageAddress;         // the page's own address (og:url), when it names one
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
// highest quality, then bandwidth; the old form (durl) when there is no dash video: its
// segments in their order, each with its backup addresses, the first segment's addresses as
// the video's. Empty addresses when the text is no JSON object or names no stream.
BilibiliStreams bilibiliStreamsOf(const std::string& playInfo);

// The parts of a video that a Bilibili initial-state document lists (videoData.pages), in
// their order; those without a page number are left out. The document may be followed by
// the rest of its script. Empty when it cannot be read. Never throws.
std::vector<BilibiliPart> bilibiliPartsOf(const std::string& state);

// A Bilibili picture address without the size suffix that names a scaled copy
// ("….jpg@100w_100h_1c.png" is "….jpg"), its query kept.
std::string withoutSizeSuffix(const std::string& address);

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
// The same for another og: property ("og:url").
std::string ogPropertyOf(const std::string& pageSource, const std::string& property);

} // namespace resolve

// note.noteDetailMap of an initial-state document as compact JSON in document order; empty
// when the text is no JSON object or lacks either member. The state is read as the page's
// script writes it (scriptLiteralAsJson). Never throws.
std::string NoteDetailTextOf(const std::string& state);
