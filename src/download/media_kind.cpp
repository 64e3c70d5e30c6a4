#include "download/media_kind.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace download {

namespace {

std::uint8_t byteAt(std::string_view head, std::size_t i)
{
    return static_cast<std::uint8_t>(head[i]);
}

bool startsWith(std::string_view head, std::string_view magic, std::size_t at = 0)
{
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

std::uint32_t bigEndian32(std::string_view head, std::size_t at)
{
    return static_cast<std::uint32_t>(byteAt(head, at)) << 24 | byteAt(head, at + 1) << 16 |
           byteAt(head, at + 2) << 8 | byteAt(head, at + 3);
}

bool oneOf(std::string_view brand, std::initializer_list<std::string_view> brands)
{
    for (std::string_view b : brands)
        if (brand == b)
            return true;
    return false;
}

// An ISO BMFF file opens with its `ftyp` box: a major brand and a list of compatible ones. HEIF
// pictures (HEIC, AVIF) share the container with MP4 and are told apart by the brands.
MediaKind isoBmffKind(std::string_view head)
{
    if (!startsWith(head, "ftyp", 4) || head.size() < 16)
        return MediaKind::None;
    const std::uint32_t boxSize = bigEndian32(head, 0);
    if (boxSize < 16)
        return MediaKind::None;
    const std::string_view major = head.substr(8, 4);
    if (!oneOf(major,
               {"avif", "avis", "heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}))
        return MediaKind::Mp4;
    if (oneOf(major, {"avif", "avis"}))
        return MediaKind::Avif;
    const std::size_t end = std::min<std::size_t>(boxSize, head.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (oneOf(head.substr(at, 4), {"avif", "avis"}))
            return MediaKind::Avif;
    return MediaKind::Heic;
}

// An MPEG-TS stream is 188-byte packets, each opening with the sync byte 0x47.
bool isMpegTs(std::string_view head)
{
    constexpr std::size_t packet = 188;
    if (head.size() <= packet)
        return false;
    for (std::size_t at = 0; at < head.size(); at += packet)
        if (byteAt(head, at) != 0x47)
            return false;
    return true;
}

// An ID3v2 tag: "ID3", a version, flags and a size of four 7-bit bytes.
bool isId3(std::string_view head)
{
    if (!startsWith(head, "ID3") || head.size() < 10 || byteAt(head, 3) == 0xFF ||
        byteAt(head, 4) == 0xFF)
        return false;
    for (std::size_t i = 6; i < 10; ++i)
        if (byteAt(head, i) >= 0x80)
            return false;
    return true;
}

// ADTS: a 12-bit sync, the layer always 0, and a sampling rate from the table.
bool isAdts(std::string_view head)
{
    return head.size() >= 7 && byteAt(head, 0) == 0xFF && (byteAt(head, 1) & 0xF6) == 0xF0 &&
           ((byteAt(head, 2) >> 2) & 0x0F) < 13;
}

// An MPEG audio frame header: an 11-bit sync, then no reserved version, layer, bit rate or
// sampling rate.
bool isMpegAudioFrame(std::string_view head)
{
    if (head.size() < 4 || byteAt(head, 0) != 0xFF || (byteAt(head, 1) & 0xE0) != 0xE0)
        return false;
    const int version = (byteAt(head, 1) >> 3) & 0x03;
    const int layer = (byteAt(head, 1) >> 1) & 0x03;
    const int bitRate = byteAt(head, 2) >> 4;
    const int sampleRate = (byteAt(head, 2) >> 2) & 0x03;
    return version != 1 && layer != 0 && bitRate != 0x0F && sampleRate != 3;
}

} // namespace

MediaKind sniffMediaKind(std::string_view head)
{
    if (const MediaKind iso = isoBmffKind(head); iso != MediaKind::None)
        return iso;
    if (startsWith(head, "\x1A\x45\xDF\xA3"))
        return MediaKind::Matroska;
    if (startsWith(head, "FLV\x01"))
        return MediaKind::Flv;
    if (isMpegTs(head))
        return MediaKind::MpegTs;
    if (startsWith(head, "\xFF\xD8\xFF"))
        return MediaKind::Jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1A\n"))
        return MediaKind::Png;
    if (startsWith(head, "RIFF") && startsWith(head, "WEBP", 8))
        return MediaKind::WebP;
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return MediaKind::Gif;
    if (isId3(head))
        return MediaKind::Mp3;
    if (isAdts(head))
        return MediaKind::Aac;
    if (isMpegAudioFrame(head))
        return MediaKind::Mp3;
    return MediaKind::None;
}

bool partAccepts(MediaPart part, MediaKind kind)
{
    return part == MediaPart::Any || !extensionOf(part, kind).empty();
}

std::string_view extensionOf(MediaPart part, MediaKind kind)
{
    switch (part) {
    case MediaPart::Video:
        if (kind == MediaKind::Mp4 || kind == MediaKind::Matroska || kind == MediaKind::Flv ||
            kind == MediaKind::MpegTs)
            return ".mp4";
        return {};
    case MediaPart::Audio:
        if (kind == MediaKind::Mp4)
            return ".m4a";
        if (kind == MediaKind::Mp3)
            return ".mp3";
        if (kind == MediaKind::Aac)
            return ".aac";
        return {};
    case MediaPart::Picture:
        switch (kind) {
        case MediaKind::Jpeg:
            return ".jpg";
        case MediaKind::Png:
            return ".png";
        case MediaKind::WebP:
            return ".webp";
        case MediaKind::Gif:
            return ".gif";
        case MediaKind::Heic:
            return ".heic";
        case MediaKind::Avif:
            return ".avif";
        default:
            return {};
        }
    case MediaPart::Any:
        break;
    }
    return {};
}

} // namespace download
