#pragma once

// Which rendition of a video is taken when a site's answer lists several ("画质").

#include <optional>
#include <string>

namespace resolve {

enum class VideoQuality
{
    Best,       // "最高": the highest resolution, then frame rate, then bit rate
    Compatible, // "兼容": the best of those every player plays (H.264)
};

// The videoquality setting: 1 is "兼容", any other number "最高".
inline VideoQuality videoQualityFromSetting(int value)
{
    return value == 1 ? VideoQuality::Compatible : VideoQuality::Best;
}

// The command line's words for it: "best" and "compatible"; nothing for another word.
inline std::optional<VideoQuality> videoQualityNamed(const std::string& word)
{
    if (word == "best")
        return VideoQuality::Best;
    if (word == "compatible")
        return VideoQuality::Compatible;
    return std::nullopt;
}

} // namespace resolve
