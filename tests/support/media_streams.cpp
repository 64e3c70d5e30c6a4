#include "support/media_streams.h"

#include "support/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace testsupport {
namespace {

constexpr int kSeconds = 3;
constexpr int kFrameRate = 25;
constexpr int kSampleRate = 44100;

struct Encoder
{
    AVFormatContext* out = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    ~Encoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (out) {
            if (out->pb)
                avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }

    bool send(AVFrame* f)
    {
        if (avcodec_send_frame(codec, f) < 0)
            return false;
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out, packet) < 0)
                return false;
        }
        return true;
    }
};

bool openEncoder(Encoder& e, const std::string& path, AVCodecID id)
{
    if (avformat_alloc_output_context2(&e.out, nullptr, "mp4", path.c_str()) < 0)
        return false;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        return false;
    e.codec = avcodec_alloc_context3(codec);
    if (id == AV_CODEC_ID_MPEG4) {
        e.codec->width = 160;
        e.codec->height = 120;
        e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        e.codec->time_base = {1, kFrameRate};
        e.codec->framerate = {kFrameRate, 1};
        e.codec->gop_size = 12;
        e.codec->bit_rate = 200000;
    } else {
        e.codec->sample_rate = kSampleRate;
        av_channel_layout_default(&e.codec->ch_layout, 2);
        e.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e.codec->bit_rate = 128000;
        e.codec->time_base = {1, kSampleRate};
    }
    if (e.out->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(e.codec, codec, nullptr) < 0)
        return false;
    e.stream = avformat_new_stream(e.out, nullptr);
    if (!e.stream || avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0)
        return false;
    e.stream->time_base = e.codec->time_base;
    if (avio_open(&e.out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    // Fragmented, like the segments a DASH site serves.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const int header = avformat_write_header(e.out, &options);
    av_dict_free(&options);
    return header >= 0;
}

bool finish(Encoder& e)
{
    return e.send(nullptr) && av_write_trailer(e.out) >= 0;
}

bool writeVideo(const std::string& path)
{
    Encoder e;
    if (!openEncoder(e, path, AV_CODEC_ID_MPEG4))
        return false;
    e.frame->format = e.codec->pix_fmt;
    e.frame->width = e.codec->width;
    e.frame->height = e.codec->height;
    if (av_frame_get_buffer(e.frame, 0) < 0)
        return false;
    for (int i = 0; i < kSeconds * kFrameRate; ++i) {
        if (av_frame_make_writable(e.frame) < 0)
            return false;
        for (int y = 0; y < e.frame->height; ++y)
            for (int x = 0; x < e.frame->width; ++x)
                e.frame->data[0][y * e.frame->linesize[0] + x] =
                    static_cast<uint8_t>(x + y + i * 4);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < e.frame->height / 2; ++y)
                for (int x = 0; x < e.frame->width / 2; ++x)
                    e.frame->data[p][y * e.frame->linesize[p] + x] =
                        static_cast<uint8_t>(128 + (p == 1 ? i : -i));
        e.frame->pts = i;
        if (!e.send(e.frame))
            return false;
    }
    return finish(e);
}

bool writeAudio(const std::string& path)
{
    Encoder e;
    if (!openEncoder(e, path, AV_CODEC_ID_AAC))
        return false;
    e.frame->format = e.codec->sample_fmt;
    e.frame->nb_samples = e.codec->frame_size;
    e.frame->sample_rate = e.codec->sample_rate;
    if (av_channel_layout_copy(&e.frame->ch_layout, &e.codec->ch_layout) < 0 ||
        av_frame_get_buffer(e.frame, 0) < 0)
        return false;
    for (std::int64_t start = 0; start < kSeconds * kSampleRate; start += e.codec->frame_size) {
        if (av_frame_make_writable(e.frame) < 0)
            return false;
        for (int c = 0; c < e.codec->ch_layout.nb_channels; ++c) {
            auto* samples = reinterpret_cast<float*>(e.frame->data[c]);
            for (int n = 0; n < e.frame->nb_samples; ++n)
                samples[n] = 0.2f * static_cast<float>(
                                        std::sin(2 * M_PI * 440.0 * (start + n) / kSampleRate));
        }
        e.frame->pts = start;
        if (!e.send(e.frame))
            return false;
    }
    return finish(e);
}

// Picture and sound encoded into one output.
struct Muxed
{
    AVFormatContext* out = nullptr;
    Encoder video;
    Encoder audio;

    ~Muxed()
    {
        // The encoders share this output: it is closed once, here.
        video.out = nullptr;
        audio.out = nullptr;
        if (out) {
            if (out->pb)
                avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

bool openMuxedCodec(Muxed& m, Encoder& e, AVCodecID id)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec)
        return false;
    e.out = m.out;
    e.codec = avcodec_alloc_context3(codec);
    AVDictionary* options = nullptr;
    if (id == AV_CODEC_ID_H264) {
        e.codec->width = 160;
        e.codec->height = 120;
        e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
        e.codec->time_base = {1, kFrameRate};
        e.codec->framerate = {kFrameRate, 1};
        e.codec->gop_size = 25;
        e.codec->max_b_frames = 0;
        av_dict_set(&options, "preset", "ultrafast", 0);
    } else {
        e.codec->sample_rate = kSampleRate;
        av_channel_layout_default(&e.codec->ch_layout, 2);
        e.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e.codec->bit_rate = 96000;
        e.codec->time_base = {1, kSampleRate};
    }
    if (m.out->oformat->flags & AVFMT_GLOBALHEADER)
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(e.codec, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return false;
    e.stream = avformat_new_stream(m.out, nullptr);
    if (!e.stream || avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0)
        return false;
    e.stream->time_base = e.codec->time_base;
    return true;
}

bool writeMuxed(const std::string& path, ClipContainer container, int seconds, int shade)
{
    Muxed m;
    const char* format = container == ClipContainer::Flv ? "flv" : "mp4";
    if (avformat_alloc_output_context2(&m.out, nullptr, format, path.c_str()) < 0 ||
        !openMuxedCodec(m, m.video, AV_CODEC_ID_H264) ||
        !openMuxedCodec(m, m.audio, AV_CODEC_ID_AAC) ||
        avio_open(&m.out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(m.out, nullptr) < 0)
        return false;
    AVFrame* picture = m.video.frame;
    picture->format = m.video.codec->pix_fmt;
    picture->width = m.video.codec->width;
    picture->height = m.video.codec->height;
    AVFrame* sound = m.audio.frame;
    sound->format = m.audio.codec->sample_fmt;
    sound->nb_samples = m.audio.codec->frame_size;
    sound->sample_rate = m.audio.codec->sample_rate;
    if (av_frame_get_buffer(picture, 0) < 0 ||
        av_channel_layout_copy(&sound->ch_layout, &m.audio.codec->ch_layout) < 0 ||
        av_frame_get_buffer(sound, 0) < 0)
        return false;
    // Picture and sound in step, so the muxer interleaves them as a site's file has them.
    std::int64_t samples = 0;
    for (int i = 0; i < seconds * kFrameRate; ++i) {
        if (av_frame_make_writable(picture) < 0)
            return false;
        for (int p = 0; p < 3; ++p) {
            const int h = p == 0 ? picture->height : picture->height / 2;
            const int w = p == 0 ? picture->width : picture->width / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    picture->data[p][y * picture->linesize[p] + x] =
                        static_cast<uint8_t>(p == 0 ? x + y + i * 4 + shade * 40 : 128 + shade);
        }
        picture->pts = i;
        if (!m.video.send(picture))
            return false;
        for (; samples * kFrameRate < static_cast<std::int64_t>(i + 1) * kSampleRate &&
               samples + sound->nb_samples <= static_cast<std::int64_t>(seconds) * kSampleRate;
             samples += sound->nb_samples) {
            if (av_frame_make_writable(sound) < 0)
                return false;
            for (int c = 0; c < m.audio.codec->ch_layout.nb_channels; ++c) {
                auto* out = reinterpret_cast<float*>(sound->data[c]);
                for (int n = 0; n < sound->nb_samples; ++n)
                    out[n] = 0.2f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 110 * shade) *
                                                                (samples + n) / kSampleRate));
            }
            sound->pts = samples;
            if (!m.audio.send(sound))
                return false;
        }
    }
    return m.video.send(nullptr) && m.audio.send(nullptr) && av_write_trailer(m.out) >= 0;
}

} // namespace

const std::string& MakeMuxedClip(ClipContainer container, int seconds, int shade)
{
    static std::mutex lock;
    static std::map<std::tuple<ClipContainer, int, int>, std::string> made;
    std::lock_guard<std::mutex> guard(lock);
    const auto key = std::make_tuple(container, seconds, shade);
    if (const auto it = made.find(key); it != made.end())
        return it->second;
    av_log_set_level(AV_LOG_ERROR);
    TempDir dir("vh-clip");
    const std::string path =
        dir.file(container == ClipContainer::Flv ? "clip.flv" : "clip.mp4").string();
    std::string bytes = writeMuxed(path, container, seconds, shade) ? readFile(path) : "";
    return made.emplace(key, std::move(bytes)).first->second;
}

const DashStreams& MakeDashStreams()
{
    static DashStreams streams;
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        TempDir dir("vh-dash");
        const std::string video = dir.file("video.m4s").string();
        const std::string audio = dir.file("audio.m4s").string();
        if (writeVideo(video) && writeAudio(audio)) {
            streams.video = readFile(video);
            streams.audio = readFile(audio);
        }
    });
    return streams;
}

StreamCount CountStreams(const std::string& file)
{
    StreamCount count;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0)
        return count;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVMediaType type = input->streams[i]->codecpar->codec_type;
            count.video += type == AVMEDIA_TYPE_VIDEO;
            count.audio += type == AVMEDIA_TYPE_AUDIO;
        }
        if (input->duration > 0)
            count.seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
        count.format = input->iformat->name;
    }
    avformat_close_input(&input);
    return count;
}

} // namespace testsupport
