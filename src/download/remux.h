#pragma once

// Joining the separate picture and sound streams a site serves for one video, or the segments
// it serves one video in, into a single MP4 file, packets copied as they are (nothing is
// decoded or encoded). Qt-free; libavformat.

#include <string>
#include <vector>

namespace download {

struct RemuxResult
{
    bool ok = false;
    std::string reason; // for the log, when !ok ("音频流无法读取" …)
};

// Writes `target` with the best video stream of `videoFile` and the best audio stream of
// `audioFile`, both files the program saved. Each must be an MP4 (ISO BMFF) stream; it is read
// through the program's own handle, and nothing else is opened for it. The file is written
// beside the target under another name and takes its place only when it is complete; on
// failure the target is as it was. Paths are UTF-8.
RemuxResult remuxStreams(const std::string& videoFile, const std::string& audioFile,
                         const std::string& target);

// Writes `target` with the segments of one video joined in their order, packets copied as
// they are: the picture stream of each and, when the first has one, its sound stream; each
// segment's times continue where the one before ended. Each segment must be an FLV or MP4
// file the program saved (read as `remuxStreams` reads its inputs), all with the streams of
// the first. One segment is rewrapped alone. Written and put in place as `remuxStreams` does;
// a segment may be the target itself.
RemuxResult joinSegments(const std::vector<std::string>& segments, const std::string& target);

} // namespace download
