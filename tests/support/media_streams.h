#pragma once

// Real little media files made with libavcodec for the tests and the demo sites: a picture
// stream and a sound stream as separate fragmented MP4 files, the form in which DASH sites
// serve a video; FLV and MP4 clips with both in one file, as the segments of the older form;
// and the stream count of a file as libavformat reads it.

#include <string>

namespace testsupport {

struct DashStreams
{
    std::string video; // three seconds of MPEG-4 picture, 160×120 at 25 frames a second
    std::string audio; // three seconds of AAC sound, 44.1 kHz stereo (a 440 Hz tone)
};
// Made once per process; empty texts when the encoders are missing.
const DashStreams& MakeDashStreams();

// The form of a video served as one file with picture and sound (the old single-file form).
enum class ClipContainer
{
    Flv,
    Mp4,
};
// A clip of `seconds` whole seconds with H.264 picture (160×120, 25 frames a second) and AAC
// sound (44.1 kHz stereo) in one file; `shade` tells clips apart. Made once per set of
// arguments; empty when the encoders are missing.
const std::string& MakeMuxedClip(ClipContainer container, int seconds, int shade = 0);

struct StreamCount
{
    int video = 0;
    int audio = 0;
    double seconds = 0; // the container's duration
    std::string format; // libavformat's name of the container
};
// Zero streams when the file cannot be read as media.
StreamCount CountStreams(const std::string& file);

} // namespace testsupport
