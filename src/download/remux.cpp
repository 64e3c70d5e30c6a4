#include "download/remux.h"

#include "base/atomic_file.h"
#include "download/media_kind.h"
#include "platform/utf8_path.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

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
    OtherKind, // not of the kinds the caller takes
};

// The demuxer for a kind the program joins; none for the others.
const AVInputFormat* demuxerOf(MediaKind kind)
{
    switch (kind) {
    case MediaKind::Mp4:
        return av_find_input_format("mp4");
    case MediaKind::Flv:
        return av_find_input_format("flv");
    default:
        return nullptr;
    }
}

// Opens a file the program saved with the demuxer of its kind, told by its first bytes, when
// that kind is one of `kinds`.
Opened openInput(Input& input, const std::string& path, std::initializer_list<MediaKind> kinds)
{
    constexpr int kBufferBytes = 64 * 1024;
    input.file.open(platform::pathFromUtf8(path), std::ios::binary);
    char head[kMediaHeadBytes];
    input.file.read(head, sizeof head);
    if (!input.file && input.file.gcount() == 0)
        return Opened::Unreadable;
    const MediaKind kind = sniffMediaKind({head, static_cast<std::size_t>(input.file.gcount())});
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end() || !demuxerOf(kind))
        return Opened::OtherKind;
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
    // The demuxer of the sniffed kind only: no probing, so the content cannot pick a format.
    if (avformat_open_input(&context, "", demuxerOf(kind), nullptr) < 0)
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

// A stream of the output like `in`, its packets to be copied as they are.
const char* copyStream(const AVStream& in, AVFormatContext& out, AVStream*& copy)
{
    const AVCodecParameters* codec = in.codecpar;
    if (avformat_query_codec(out.oformat, codec->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return "编码无法放入 MP4";
    copy = avformat_new_stream(&out, nullptr);
    if (!copy || avcodec_parameters_copy(copy->codecpar, codec) < 0)
        return "内存不足";
    copy->codecpar->codec_tag = 0; // the MP4 muxer picks its own tag
    copy->time_base = in.time_base;
    return nullptr;
}

struct TrackTexts
{
    const char* unreadable;
    const char* notMp4;
    const char* missing;
};

const char* addTrack(Track& track, const std::string& file, AVMediaType type, AVFormatContext& out,
                     const TrackTexts& texts)
{
    switch (openInput(track.input, file, {MediaKind::Mp4})) {
    case Opened::Unreadable:
        return texts.unreadable;
    case Opened::OtherKind:
        return texts.notMp4;
    case Opened::Ok:
        break;
    }
    track.inIndex = av_find_best_stream(track.input.context, type, -1, -1, nullptr, 0);
    if (track.inIndex < 0)
        return texts.missing;
    return copyStream(*track.in(), out, track.out);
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

// The output is the program's own file, opened by name; the muxer reopens it (faststart)
// through the same list.
const char* beginOutput(AVFormatContext& out, const std::string& temp)
{
    out.protocol_whitelist = av_strdup("file");
    AVDictionary* fileOnly = nullptr;
    av_dict_set(&fileOnly, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&out.pb, temp.c_str(), AVIO_FLAG_WRITE, nullptr, &fileOnly);
    av_dict_free(&fileOnly);
    if (opened < 0)
        return "无法写入";
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0); // playable while it is still loading
    const int header = avformat_write_header(&out, &options);
    av_dict_free(&options);
    return header < 0 ? "无法写入" : nullptr;
}

const char* endOutput(AVFormatContext& out)
{
    if (av_write_trailer(&out) < 0 || avio_closep(&out.pb) < 0)
        return "无法写入";
    return nullptr;
}

Output newOutput(const std::string& temp)
{
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "mp4", temp.c_str()) < 0)
        return nullptr;
    return Output(context);
}

RemuxResult remuxInto(const std::string& videoFile, const std::string& audioFile,
                      const std::string& temp)
{
    Output out = newOutput(temp);
    if (!out)
        return failed("内存不足");
    Track video;
    Track audio;
    if (const char* why = addTrack(video, videoFile, AVMEDIA_TYPE_VIDEO, *out,
                                   {"视频流无法读取", "视频流不是 MP4 格式", "视频流中没有画面"}))
        return failed(why);
    if (const char* why = addTrack(audio, audioFile, AVMEDIA_TYPE_AUDIO, *out,
                                   {"音频流无法读取", "音频流不是 MP4 格式", "音频流中没有声音"}))
        return failed(why);
    if (const char* why = beginOutput(*out, temp))
        return failed(why);
    if (!copyPackets(video, audio, *out))
        return failed("无法写入");
    if (const char* why = endOutput(*out))
        return failed(why);
    return {true, {}};
}

// The picture and (when the first segment has one) the sound stream of every segment, in
// the output's order.
struct SegmentJoin
{
    AVFormatContext& out;
    std::vector<AVStream*> streams; // of the output: picture, then sound
    std::vector<AVMediaType> types;
    std::vector<std::int64_t> lastDts; // per output stream, in its time base
    std::int64_t offset = 0;           // where the segment begins, in AV_TIME_BASE units
    std::int64_t end = 0;              // the latest end written so far, in the same units

    explicit SegmentJoin(AVFormatContext& o) : out(o) {}
};

// The input streams of a segment, one for each output stream; empty when one is missing or of
// another codec than the first segment's.
std::vector<int> segmentStreams(const Input& input, const SegmentJoin& join)
{
    std::vector<int> map;
    for (std::size_t i = 0; i < join.types.size(); ++i) {
        const int index = av_find_best_stream(input.context, join.types[i], -1, -1, nullptr, 0);
        if (index < 0 || input.context->streams[index]->codecpar->codec_id !=
                             join.streams[i]->codecpar->codec_id)
            return {};
        map.push_back(index);
    }
    return map;
}

// Writes one packet of output stream `k`, its times moved by `shift` (AV_TIME_BASE units).
bool writeShifted(SegmentJoin& join, std::size_t k, const AVStream& in, AVPacket& packet,
                  std::int64_t shift)
{
    AVStream& out = *join.streams[k];
    av_packet_rescale_ts(&packet, in.time_base, out.time_base);
    const std::int64_t by = av_rescale_q(shift, AV_TIME_BASE_Q, out.time_base);
    if (packet.pts != AV_NOPTS_VALUE)
        packet.pts += by;
    if (packet.dts != AV_NOPTS_VALUE)
        packet.dts += by;
    // Where two segments overlap by a rounding, the muxer still gets rising times.
    if (packet.dts != AV_NOPTS_VALUE && join.lastDts[k] != AV_NOPTS_VALUE &&
        packet.dts <= join.lastDts[k]) {
        packet.dts = join.lastDts[k] + 1;
        if (packet.pts != AV_NOPTS_VALUE && packet.pts < packet.dts)
            packet.pts = packet.dts;
    }
    if (packet.dts != AV_NOPTS_VALUE)
        join.lastDts[k] = packet.dts;
    const std::int64_t last = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (last != AV_NOPTS_VALUE)
        join.end =
            std::max(join.end, av_rescale_q(last + packet.duration, out.time_base, AV_TIME_BASE_Q));
    packet.stream_index = out.index;
    packet.pos = -1;
    return av_interleaved_write_frame(&join.out, &packet) >= 0; // takes the packet
}

// Copies one segment after the ones before: its earliest time lands where they ended.
const char* copySegment(Input& input, SegmentJoin& join)
{
    const std::vector<int> map = segmentStreams(input, join);
    if (map.empty())
        return "分段的音视频流不一致";
    const auto outputOf = [&map](int index) {
        return static_cast<std::size_t>(std::find(map.begin(), map.end(), index) - map.begin());
    };
    // The packets up to the first one of every stream tell where the segment begins.
    std::vector<Packet> head;
    std::vector<bool> seen(map.size(), false);
    std::int64_t start = AV_NOPTS_VALUE;
    bool more = true;
    while (std::find(seen.begin(), seen.end(), false) != seen.end() && head.size() < 4096) {
        Packet packet(av_packet_alloc());
        if (!packet || av_read_frame(input.context, packet.get()) < 0) {
            more = false;
            break;
        }
        const std::size_t k = outputOf(packet->stream_index);
        if (k == map.size())
            continue;
        const std::int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (!seen[k] && at != AV_NOPTS_VALUE) {
            const std::int64_t first =
                av_rescale_q(at, input.context->streams[map[k]]->time_base, AV_TIME_BASE_Q);
            start = start == AV_NOPTS_VALUE ? first : std::min(start, first);
        }
        seen[k] = true;
        head.push_back(std::move(packet));
    }
    const std::int64_t shift = join.offset - (start == AV_NOPTS_VALUE ? 0 : start);
    for (Packet& packet : head) {
        const std::size_t k = outputOf(packet->stream_index);
        if (!writeShifted(join, k, *input.context->streams[map[k]], *packet, shift))
            return "无法写入";
    }
    Packet packet(av_packet_alloc());
    while (more && packet && av_read_frame(input.context, packet.get()) >= 0) {
        const std::size_t k = outputOf(packet->stream_index);
        if (k == map.size()) {
            av_packet_unref(packet.get());
            continue;
        }
        if (!writeShifted(join, k, *input.context->streams[map[k]], *packet, shift))
            return "无法写入";
    }
    join.offset = join.end;
    return nullptr;
}

const char* openSegment(Input& input, const std::string& file)
{
    switch (openInput(input, file, {MediaKind::Flv, MediaKind::Mp4})) {
    case Opened::Unreadable:
        return "分段无法读取";
    case Opened::OtherKind:
        return "分段不是 FLV 或 MP4 格式";
    case Opened::Ok:
        break;
    }
    return nullptr;
}

RemuxResult joinInto(const std::vector<std::string>& segments, const std::string& temp)
{
    Output out = newOutput(temp);
    if (!out)
        return failed("内存不足");
    if (segments.empty())
        return failed("没有分段");
    SegmentJoin join(*out);
    {
        // The first segment names the streams: its picture, and its sound when it has one.
        Input first;
        if (const char* why = openSegment(first, segments.front()))
            return failed(why);
        for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
            const int index = av_find_best_stream(first.context, type, -1, -1, nullptr, 0);
            if (index < 0 && type == AVMEDIA_TYPE_VIDEO)
                return failed("分段中没有画面");
            if (index < 0)
                continue;
            AVStream* copy = nullptr;
            if (const char* why = copyStream(*first.context->streams[index], *out, copy))
                return failed(why);
            join.streams.push_back(copy);
            join.types.push_back(type);
            join.lastDts.push_back(AV_NOPTS_VALUE);
        }
    }
    if (const char* why = beginOutput(*out, temp))
        return failed(why);
    for (const std::string& file : segments) {
        Input input;
        if (const char* why = openSegment(input, file))
            return failed(why);
        if (const char* why = copySegment(input, join))
            return failed(why);
    }
    if (const char* why = endOutput(*out))
        return failed(why);
    return {true, {}};
}

// Runs `write` on a file inside a folder of the program's temporary pattern, made exclusively
// beside the target (the muxer opens its file by name and seeks in it, so nothing can be
// planted at the file's name; a folder left by a killed process is cleaned up at the next
// start), and puts the file in the target's place when it is complete.
template <class Write> RemuxResult writeBeside(const std::string& target, const Write& write)
{
    quietLibrary();
    const std::filesystem::path targetPath = platform::pathFromUtf8(target);
    const std::filesystem::path folder = base::makeTemporaryFolder(targetPath.parent_path());
    if (folder.empty())
        return failed("无法写入");
    const std::filesystem::path temp = folder / "joined.mp4";
    RemuxResult result = write(platform::utf8FromPath(temp));
    std::error_code ec;
    if (result.ok) {
        std::filesystem::rename(temp, targetPath, ec);
        if (ec)
            result = failed("无法写入");
    }
    std::filesystem::remove_all(folder, ec);
    return result;
}

} // namespace

RemuxResult remuxStreams(const std::string& videoFile, const std::string& audioFile,
                         const std::string& target)
{
    return writeBeside(
        target, [&](const std::string& temp) { return remuxInto(videoFile, audioFile, temp); });
}

RemuxResult joinSegments(const std::vector<std::string>& segments, const std::string& target)
{
    return writeBeside(target, [&](const std::string& temp) { return joinInto(segments, temp); });
}

} // namespace download
