#include "download/remux.h"

#include "base/atomic_file.h"
#include "download/media_kind.h"
#include "platform/utf8_path.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace download {

namespace {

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

// A stream file the program saved, read through its own handle: libavformat gets the bytes
// and nothing else, so no content (a playlist, a reference to another file or address) can
// make it open anything.
struct Input
{
    std::ifstream file;
    AVIOContext* io = nullptr;
    AVFormatContext* context = nullptr;

    ~Input()
    {
        avformat_close_input(&context); // leaves the caller's own io alone
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

int readInput(void* opaque, std::uint8_t* buffer, int size)
{
    std::ifstream& file = static_cast<Input*>(opaque)->file;
    file.read(reinterpret_cast<char*>(buffer), size);
    const auto got = static_cast<int>(file.gcount());
    if (got == 0)
        return AVERROR_EOF;
    file.clear(); // a short read at the end is no failure of the next seek
    return got;
}

std::int64_t seekInput(void* opaque, std::int64_t offset, int whence)
{
    std::ifstream& file = static_cast<Input*>(opaque)->file;
    file.clear();
    if (whence & AVSEEK_SIZE) {
        const auto at = file.tellg();
        file.seekg(0, std::ios::end);
        const auto size = file.tellg();
        file.seekg(at);
        return size < 0 ? -1 : static_cast<std::int64_t>(size);
    }
    const auto from = (whence & 0xFF) == SEEK_END   ? std::ios::end
                      : (whence & 0xFF) == SEEK_CUR ? std::ios::cur
                                                    : std::ios::beg;
    file.seekg(offset, from);
    const auto at = file.tellg();
    return file && at >= 0 ? static_cast<std::int64_t>(at) : -1;
}

// Every further file or address a demuxer asks for is refused.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

enum class Opened
{
    Ok,
    Unreadable,
    NotMp4,
};

Opened openInput(Input& input, const std::string& path)
{
    constexpr int kBufferBytes = 64 * 1024;
    input.file.open(platform::pathFromUtf8(path), std::ios::binary);
    char head[kMediaHeadBytes];
    input.file.read(head, sizeof head);
    if (!input.file && input.file.gcount() == 0)
        return Opened::Unreadable;
    if (sniffMediaKind({head, static_cast<std::size_t>(input.file.gcount())}) != MediaKind::Mp4)
        return Opened::NotMp4;
    input.file.clear();
    input.file.seekg(0);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    input.io =
        buffer ? avio_alloc_context(buffer, kBufferBytes, 0, &input, readInput, nullptr, seekInput)
               : nullptr;
    AVFormatContext* context = avformat_alloc_context();
    if (!input.io || !context) {
        if (!input.io)
            av_free(buffer);
        avformat_free_context(context);
        return Opened::Unreadable;
    }
    context->pb = input.io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = refuseOpen;
    // The MP4 demuxer only: no probing, so the content cannot pick a format.
    if (avformat_open_input(&context, "", av_find_input_format("mp4"), nullptr) < 0)
        return Opened::Unreadable; // the context is freed on failure
    input.context = context;
    if (avformat_find_stream_info(context, nullptr) < 0)
        return Opened::Unreadable;
    return Opened::Ok;
}

// One input stream copied into the output, with its next packet.
struct Track
{
    Input input;
    int inIndex = -1;
    AVStream* out = nullptr;
    Packet pending{av_packet_alloc()};
    bool ended = false;

    AVStream* in() const { return input.context->streams[inIndex]; }

    // Reads up to the next packet of the chosen stream.
    bool readNext()
    {
        while (av_read_frame(input.context, pending.get()) >= 0) {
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

struct TrackTexts
{
    const char* unreadable;
    const char* notMp4;
    const char* missing;
};

const char* addTrack(Track& track, const std::string& file, AVMediaType type, AVFormatContext& out,
                     const TrackTexts& texts)
{
    switch (openInput(track.input, file)) {
    case Opened::Unreadable:
        return texts.unreadable;
    case Opened::NotMp4:
        return texts.notMp4;
    case Opened::Ok:
        break;
    }
    track.inIndex = av_find_best_stream(track.input.context, type, -1, -1, nullptr, 0);
    if (track.inIndex < 0)
        return texts.missing;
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
    if (const char* why = addTrack(video, videoFile, AVMEDIA_TYPE_VIDEO, *out,
                                   {"视频流无法读取", "视频流不是 MP4 格式", "视频流中没有画面"}))
        return failed(why);
    if (const char* why = addTrack(audio, audioFile, AVMEDIA_TYPE_AUDIO, *out,
                                   {"音频流无法读取", "音频流不是 MP4 格式", "音频流中没有声音"}))
        return failed(why);
    // The output is the program's own file, opened by name; the muxer reopens it (faststart)
    // through the same list.
    out->protocol_whitelist = av_strdup("file");
    AVDictionary* fileOnly = nullptr;
    av_dict_set(&fileOnly, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&out->pb, temp.c_str(), AVIO_FLAG_WRITE, nullptr, &fileOnly);
    av_dict_free(&fileOnly);
    if (opened < 0)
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

} // namespace download
