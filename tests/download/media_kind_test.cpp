// Telling a body's kind by its first bytes, and which kinds each part of an item takes.

#include "download/media_kind.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

using namespace download;

namespace {

// Takes the values as a range, so zero bytes are kept and counted; text built from a plain C
// string would end at the first zero.
std::string bytes(std::initializer_list<unsigned char> values)
{
    return std::string(values.begin(), values.end());
}

// An ISO BMFF file type box with its brands, then the start of a following box.
std::string ftyp(const std::string& major, const std::string& compatible)
{
    // The four bytes between the brands are the minor version. With "isom" and four compatible
    // brands the body is 4 + 4 + 16 = 24 bytes.
    const std::string body = major + bytes({0, 0, 2, 0}) + compatible;
    // The box size includes its own 8-byte header, so a 24-byte body gives 32. Just the lowest
    // size byte is filled in: a body over 247 bytes would wrap and announce a shorter box.
    return bytes({0, 0, 0, static_cast<unsigned char>(8 + body.size())}) + "ftyp" + body +
           bytes({0, 0, 0, 8}) + "free";
}

// `packets` MPEG-TS packets, the sync byte of the last one replaced by `lastSync`.
std::string transportStream(int packets, unsigned char lastSync = 0x47)
{
    std::string ts;
    // A packet is 4 header bytes and 184 of filler, 188 in all, so sync bytes stand at 0, 188 and
    // 376. With one packet the first is also the last; transportStream(3, 0x00) keeps the first
    // two sync bytes and spoils the one at 376, which must be enough to refuse the stream.
    for (int i = 0; i < packets; ++i)
        ts += bytes({i + 1 == packets ? lastSync : static_cast<unsigned char>(0x47), 0x40, 0x00,
                     0x10}) +
              std::string(184, '\xFF');
    return ts;
}

TEST(MediaKind, FirstBytes)
{
    // Near misses begin like an accepted kind and fail on one field: RIFF needs WEBP after its
    // size, an MPEG audio header needs version bits other than 01 (0xEB has them) and a bit rate
    // index other than 15 (0xF0), and an ID3 size byte must stay below 0x80. Under the generic
    // brand mif1 the compatible brands decide between HEIC and AVIF.
    const struct
    {
        const char* what;
        std::string head;
        MediaKind kind;
    } cases[] = {
        {"empty", "", MediaKind::None},
        {"an HTML page", "<!DOCTYPE html><html><head><title>404</title>", MediaKind::None},
        {"an error answer in JSON", R"({"status_code":8,"status_msg":"expired"})", MediaKind::None},
        {"a gzip body", bytes({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 0x03}) + "xyz",
         MediaKind::None},
        {"an HLS playlist", "#EXTM3U\n#EXTINF:3.0,\n/home/user/a.mp4\n", MediaKind::None},
        {"a WAV file", "RIFF" + bytes({0x24, 0, 0, 0}) + "WAVEfmt ", MediaKind::None},
        {"MP4", ftyp("isom", "isomiso2avc1mp41"), MediaKind::Mp4},
        {"M4A", ftyp("M4A ", "M4A mp42isom"), MediaKind::Mp4},
        {"a DASH stream (M4S)", ftyp("iso5", "avc1iso5dsmsmsixdash"), MediaKind::Mp4},
        {"ftyp in a box too short for its brands",
         bytes({0, 0, 0, 8}) + "ftypisom" + std::string(8, '\0'), MediaKind::None},
        {"HEIC", ftyp("heic", "mif1heic"), MediaKind::Heic},
        {"HEIF of the generic brand", ftyp("mif1", "heicmiaf"), MediaKind::Heic},
        {"AVIF", ftyp("avif", "avifmif1miaf"), MediaKind::Avif},
        {"AVIF under the generic brand", ftyp("mif1", "mif1avifmiaf"), MediaKind::Avif},
        {"Matroska or WebM", bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01}),
         MediaKind::Matroska},
        {"FLV", "FLV" + bytes({0x01, 0x05, 0, 0, 0, 0x09}), MediaKind::Flv},
        {"MPEG-TS", transportStream(3), MediaKind::MpegTs},
        {"MPEG-TS of two packets", transportStream(2), MediaKind::MpegTs},
        {"a lone 0x47", transportStream(1), MediaKind::None},
        {"0x47 whose next packet has no sync", transportStream(3, 0x00), MediaKind::None},
        {"MP3 frames", bytes({0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0}), MediaKind::Mp3},
        {"MP3 of MPEG-2", bytes({0xFF, 0xF3, 0x64, 0xC4, 0, 0}), MediaKind::Mp3},
        {"an ID3 tag", "ID3" + bytes({0x04, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01}) + "TIT2",
         MediaKind::Mp3},
        {"ID3 with a size byte over 7 bits", "ID3" + bytes({0x04, 0, 0, 0x80, 0, 0, 0}),
         MediaKind::None},
        {"ADTS AAC", bytes({0xFF, 0xF1, 0x50, 0x80, 0x2E, 0x7F, 0xFC}), MediaKind::Aac},
        {"MPEG audio sync with a reserved bit rate", bytes({0xFF, 0xFB, 0xF0, 0x64}),
         MediaKind::None},
        {"MPEG audio sync with a reserved version", bytes({0xFF, 0xEB, 0x90, 0x64}),
         MediaKind::None},
        {"JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF", MediaKind::Jpeg},
        {"JPEG with EXIF", bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x1C, 0x45}) + "Exif", MediaKind::Jpeg},
        {"PNG", bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}) + "IHDR",
         MediaKind::Png},
        {"WebP", "RIFF" + bytes({0x24, 0x10, 0, 0}) + "WEBPVP8 ", MediaKind::WebP},
        {"GIF", "GIF89a" + bytes({0x01, 0x00, 0x01, 0x00}), MediaKind::Gif},
        {"GIF of 1987", "GIF87a" + bytes({0x01, 0x00, 0x01, 0x00}), MediaKind::Gif},
    };
    // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed.
    for (const auto& c : cases)
        EXPECT_EQ(sniffMediaKind(c.head), c.kind) << c.what;
}

TEST(MediaKind, WhatEachPartTakesAndItsExtension)
{
    const struct
    {
        MediaKind kind;
        // An empty string means that the part refuses the kind. Matroska, FLV and MPEG-TS get .mp4
        // as well, so a video's extension does not tell its container.
        const char* video;
        const char* audio;
        const char* picture;
    } cases[] = {
        {MediaKind::None, "", "", ""},         {MediaKind::Mp4, ".mp4", ".m4a", ""},
        {MediaKind::Matroska, ".mp4", "", ""}, {MediaKind::Flv, ".mp4", "", ""},
        {MediaKind::MpegTs, ".mp4", "", ""},   {MediaKind::Mp3, "", ".mp3", ""},
        {MediaKind::Aac, "", ".aac", ""},      {MediaKind::Jpeg, "", "", ".jpg"},
        {MediaKind::Png, "", "", ".png"},      {MediaKind::WebP, "", "", ".webp"},
        {MediaKind::Gif, "", "", ".gif"},      {MediaKind::Heic, "", "", ".heic"},
        {MediaKind::Avif, "", "", ".avif"},
    };
    for (const auto& c : cases) {
        // The rows have no name, so a failure is traced by the number of the enum value.
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(extensionOf(MediaPart::Video, c.kind), c.video);
        EXPECT_EQ(extensionOf(MediaPart::Audio, c.kind), c.audio);
        EXPECT_EQ(extensionOf(MediaPart::Picture, c.kind), c.picture);
        // One column answers both questions: a part takes a kind exactly when it has an extension
        // for it. For Mp3 the audio column is ".mp3", so true is expected; the video column is "",
        // so false.
        EXPECT_EQ(partAccepts(MediaPart::Video, c.kind), *c.video != '\0');
        EXPECT_EQ(partAccepts(MediaPart::Audio, c.kind), *c.audio != '\0');
        EXPECT_EQ(partAccepts(MediaPart::Picture, c.kind), *c.picture != '\0');
        // A body fetched for no part in particular is not checked.
        EXPECT_TRUE(partAccepts(MediaPart::Any, c.kind));
    }
}

} // namespace
