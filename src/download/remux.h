#pragma once

// Joining the separate picture and sound streams a site serves for one video into a single
// MP4 file, packets copied as they are (nothing is decoded or encoded). Qt-free; libavformat.

#include <string>

namespace download {

struct RemuxResult
{
    bool ok = false;
    std::string reason; // for the log, when !ok ("音频流无法读取" …)
};

// Writes `target` with the best video stream of `videoFile` and the best audio stream of
// `audioFile`. The file is written beside the target under another name and takes its place
// only when it is complete; on failure the target is as it was. Paths are UTF-8.
RemuxResult remuxStreams(const std::string& videoFile, const std::string& audioFile,
                         const std::string& target);

// The extension that names the container of an audio file: ".m4a" for MP4, ".mp3", ".webm",
// ".mka", ".flac", ".ogg", ".wav" or ".aac"; ".m4a" when the file cannot be read, the form
// in which the sites serve their sound streams.
std::string audioFileExtension(const std::string& file);

} // namespace download
