#pragma once

// Reading the title and media addresses of Kuaishou, Xiaohongshu and Bilibili items out of
// their rendered page source. The readers keep the intermediate texts the test-mode dumps
// record.

#include <string>

namespace resolve {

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
};

struct BilibiliStreams
{
    std::string videourl;
    std::string audiourl;
};

struct BilibiliPage
{
    std::string playInfo; // the playback-info document
    std::string title;
    std::string videourl;
    std::string audiourl;
    std::string coverurl;
};

KuaishouPage readKuaishouPage(const std::string& pageSource);
XiaohongshuPage readXiaohongshuPage(const std::string& pageSource);
BilibiliPage readBilibiliPage(const std::string& pageSource);

// The script text with every bare `undefined` outside strings written as `null`.
std::string undefinedAsNull(const std::string& script);

// The best video and audio streams of a playback-info document: the dash entries with the
// highest quality, then bandwidth; the old single-file form when there is no dash video.
// Empty addresses when the text is no JSON object or names no stream.
BilibiliStreams bilibiliStreamsOf(const std::string& playInfo);

// The content of the page's og:image meta tag, with "https:" put before a scheme-relative
// address; empty when there is none.
std::string ogImageOf(const std::string& pageSource);

} // namespace resolve

// note.noteDetailMap of an initial-state document as compact JSON in document order; empty
// when the text is no JSON object or lacks either member. A bare `undefined` of the page's
// script reads as null. Never throws.
std::string NoteDetailTextOf(const std::string& state);
