#pragma once

// What a media file is, told by its first bytes: the kinds of video, sound and picture the
// sites serve. A body of another kind (an error page, a compressed answer, a playlist) is not
// kept as a part of an item. Standard library only.

#include <cstddef>
#include <string_view>

namespace download {

enum class MediaKind
{
    None, // none of the kinds below
    Mp4,  // ISO BMFF with a video or sound brand (MP4, M4A, M4S)
    Matroska,
    Flv,
    MpegTs,
    Mp3, // MPEG audio frames, or an ID3 tag before them
    Aac, // ADTS frames
    Jpeg,
    Png,
    WebP,
    Gif,
    Heic,
    Avif,
};

// The part of an item a body is fetched for.
enum class MediaPart
{
    Any, // not checked
    Video,
    Audio,
    Picture, // a cover or a picture of an image post
};

// How many first bytes sniffMediaKind needs at most; a shorter body is judged by what it has.
inline constexpr std::size_t kMediaHeadBytes = 512;

MediaKind sniffMediaKind(std::string_view head);

// Whether a body of `kind` may be kept as `part`.
bool partAccepts(MediaPart part, MediaKind kind);

// The extension a file of `kind` is named with as `part`: ".jpg", ".png", ".webp", ".gif",
// ".heic", ".avif" for a picture; ".m4a", ".mp3", ".aac" for a sound; ".mp4" for a video.
// Empty when the part does not take the kind.
std::string_view extensionOf(MediaPart part, MediaKind kind);

} // namespace download
