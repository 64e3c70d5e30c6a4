#include "download/remux.h"

#include "base/atomic_file.h"
#include "platform/utf8_path.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace download {

namespace {

struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser
{
    void operator()(AVFormatContext* context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

void quietLibrary()
{
    // The library reports every damaged input on stderr; the caller logs the outcome itself.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

Input openInput(const std::string& file)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    Input input(context);
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return input;
}

// One input stream copied into the output, with its next packet.
struct Track
{
    Input input;
    int inIndex = -1;
    AVStream* out = nullptr;
    Packet pending{av_packet_alloc()};
    bool ended = false;

    AVStream* in() const { return input->streams[inIndex]; }

    // Reads up to the next packet of the chosen stream.
    bool readNext()
    {
        while (av_read_frame(input.get(), pending.get()) >= 0) {
            if (pending->stream_index == inIndex)
                return true;
            av_packet_unref(pending.get());
        }
        ended = true;
        return false;
    }

    // The time the pending packet is due, in the input stream's time base.
    std::int64_t due() const
    {
        return pending->dts != AV_NOPTS_VALUE ? pending->dts : pending->pts;
    }
};

const char* addTrack(Track& track, const std::string& file, AVMediaType type, AVFormatContext& out,
                     const char* unreadable, const char* missing)
{
    track.input = openInput(file);
    if (!track.input)
        return unreadable;
    track.inIndex = av_find_best_stream(track.input.get(), type, -1, -1, nullptr, 0);
    if (track.inIndex < 0)
        return missing;
    const AVCodecParameters* codec = track.in()->codecpar;
    if (avformat_query_codec(out.oformat, codec->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return "编码无法放入 MP4";
    track.out = avformat_new_stream(&out, nullptr);
    if (!track.out || avcodec_parameters_copy(track.out->codecpar, codec) < 0)
        return "内存不足";
    track.out->codecpar->codec_tag = 0; // the MP4 muxer picks its own tag
    track.out->time_base = track.in()->time_base;
    return nullptr;
}

// Copies the packets of both tracks, always the one due first.
bool copyPackets(Track& video, Track& audio, AVFormatContext& out)
{
    video.readNext();
    audio.readNext();
    while (!video.ended || !audio.ended) {
        Track* next = &video;
        if (video.ended ||
            (!audio.ended && video.due() != AV_NOPTS_VALUE && audio.due() != AV_NOPTS_VALUE &&
             av_compare_ts(audio.due(), audio.in()->time_base, video.due(), video.in()->time_base) <
                 0))
            next = &audio;
        AVPacket* packet = next->pending.get();
        av_packet_rescale_ts(packet, next->in()->time_base, next->out->time_base);
        packet->stream_index = next->out->index;
        packet->pos = -1;
        const int written = av_interleaved_write_frame(&out, packet); // takes the packet
        if (written < 0)
            return false;
        next->readNext();
    }
    return true;
}

RemuxResult failed(const char* reason)
{
    return {false, reason};
}

RemuxResult remuxInto(const std::string& videoFile, const std::string& audioFile,
                      const std::string& temp)
{
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "mp4", temp.c_str()) < 0 || !context)
        return failed("内存不足");
    Output out(context);
    Track video;
    Track audio;
    if (const char* why = addTrack(video, videoFile, AVMEDIA_TYPE_VIDEO, *out, "视频流无法读取",
                                   "视频流中没有画面"))
        return failed(why);
    if (const char* why = addTrack(audio, audioFile, AVMEDIA_TYPE_AUDIO, *out, "音频流无法读取",
                                   "音频流中没有声音"))
        return failed(why);
    if (avio_open(&out->pb, temp.c_str(), AVIO_FLAG_WRITE) < 0)
        return failed("无法写入");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0); // playable while it is still loading
    const int header = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (header < 0)
        return failed("无法写入");
    if (!copyPackets(video, audio, *out))
        return failed("无法写入");
    if (av_write_trailer(out.get()) < 0 || avio_closep(&out->pb) < 0)
        return failed("无法写入");
    return {true, {}};
}

} // namespace

RemuxResult remuxStreams(const std::string& videoFile, const std::string& audioFile,
                         const std::string& target)
{
    quietLibrary();
    // The muxer opens its file by name and seeks in it, so it writes inside a folder of the
    // program's temporary pattern, made exclusively beside the target: nothing can be planted
    // at the file's name, and a folder left by a killed process is cleaned up at the next start.
    const std::filesystem::path targetPath = platform::pathFromUtf8(target);
    const std::filesystem::path folder = base::makeTemporaryFolder(targetPath.parent_path());
    if (folder.empty())
        return failed("无法写入");
    const std::filesystem::path temp = folder / "joined.mp4";
    RemuxResult result = remuxInto(videoFile, audioFile, platform::utf8FromPath(temp));
    std::error_code ec;
    if (result.ok) {
        std::filesystem::rename(temp, targetPath, ec);
        if (ec)
            result = failed("无法写入");
    }
    std::filesystem::remove_all(folder, ec);
    return result;
}

std::string audioFileExtension(const std::string& file)
{
    quietLibrary();
    const Input input = openInput(file);
    if (!input)
        return ".m4a";
    const std::string_view names = input->iformat->name;
    const std::pair<std::string_view, const char*> kinds[] = {
        {"mp4", ".m4a"},   {"mp3", ".mp3"}, {"webm", ".webm"}, {"matroska", ".mka"},
        {"flac", ".flac"}, {"ogg", ".ogg"}, {"wav", ".wav"},   {"aac", ".aac"}};
    for (const auto& [name, extension] : kinds)
        if (names.find(name) != std::string_view::npos)
            return extension;
    return ".m4a";
}

} // namespace download
