#include "capture/media/audio_file_reader.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "capture/media/ffmpeg_error.h"

namespace zelto::media {

namespace {
struct Input {
    AVFormatContext* format = nullptr;
    ~Input() { avformat_close_input(&format); }
};

// Opens the container; the audio stream index, or -1 without one.
int openInput(Input& input, const std::filesystem::path& path) {
    quietLibraryLog();
    int opened = avformat_open_input(&input.format, path.c_str(), nullptr, nullptr);
    if (opened < 0) throwFfmpeg(opened, "open " + path.string());
    int found = avformat_find_stream_info(input.format, nullptr);
    if (found < 0) throwFfmpeg(found, "stream info");
    for (unsigned i = 0; i < input.format->nb_streams; ++i)
        if (input.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
    return -1;
}

// Samples (at the stream's rate) the stream presents, priming excluded, when the container says.
std::optional<int64_t> presentedSamples(const AVStream* stream) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return std::nullopt;
    int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : std::min<int64_t>(stream->start_time, 0);
    int64_t ticks = stream->duration + start;
    int rate = stream->codecpar->sample_rate;
    if (ticks <= 0 || rate <= 0) return std::nullopt;
    return av_rescale_q(ticks, stream->time_base, AVRational{1, rate});
}
} // namespace

struct AudioFileReader::State {
    Input input;
    int streamIndex = -1;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int outputRate = 16000;
    std::optional<int64_t> endSample; // at the decoder's rate
    int64_t nextSample = 0;            // of the stream, at the decoder's rate, 0 = first presented
    bool draining = false;
    bool done = false;
    std::vector<float> scratch;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
    }
};

AudioFileReader::AudioFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioFileReader::~AudioFileReader() = default;

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::filesystem::path& path, int outputRate) {
    auto s = std::make_unique<State>();
    s->outputRate = outputRate;
    s->streamIndex = openInput(s->input, path);
    if (s->streamIndex < 0) return nullptr;
    AVStream* stream = s->input.format->streams[s->streamIndex];
    for (unsigned i = 0; i < s->input.format->nb_streams; ++i)
        if (int(i) != s->streamIndex) s->input.format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) throwFfmpeg(AVERROR_DECODER_NOT_FOUND, "decoder");
    s->codec = avcodec_alloc_context3(decoder);
    if (!s->codec) throwFfmpeg(AVERROR(ENOMEM), "decoder");
    int r = avcodec_parameters_to_context(s->codec, stream->codecpar);
    if (r < 0) throwFfmpeg(r, "decoder parameters");
    s->codec->pkt_timebase = stream->time_base;
    r = avcodec_open2(s->codec, decoder, nullptr);
    if (r < 0) throwFfmpeg(r, "open decoder");
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->packet || !s->frame) throwFfmpeg(AVERROR(ENOMEM), "buffers");
    if (auto presented = presentedSamples(stream)) {
        // The decoder may run at another rate than the container says (Opus decodes at 48 kHz).
        s->endSample = av_rescale(*presented, s->codec->sample_rate, stream->codecpar->sample_rate);
    }
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(s)));
}

// Resamples the decoded frame, leaving out samples before the presentation
// start and past the stream's end.
void AudioFileReader::take(std::vector<float>& out) {
    State& s = *state_;
    AVFrame* f = s.frame;
    int rate = f->sample_rate > 0 ? f->sample_rate : s.codec->sample_rate;
    if (!s.swr) {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&s.swr, &mono, AV_SAMPLE_FMT_FLT, s.outputRate, &f->ch_layout,
                                AVSampleFormat(f->format), rate, 0, nullptr) < 0 ||
            swr_init(s.swr) < 0)
            throwFfmpeg(AVERROR(EINVAL), "resampler");
    }
    int64_t first = s.nextSample;
    if (f->best_effort_timestamp != AV_NOPTS_VALUE)
        first = av_rescale_q(f->best_effort_timestamp, s.codec->pkt_timebase, AVRational{1, rate});
    int64_t begin = std::max<int64_t>(0, -first);
    int64_t end = f->nb_samples;
    if (s.endSample) end = std::clamp<int64_t>(*s.endSample - first, 0, f->nb_samples);
    s.nextSample = first + f->nb_samples;
    if (begin >= end) return;
    const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    int bytes = av_get_bytes_per_sample(AVSampleFormat(f->format));
    bool planar = av_sample_fmt_is_planar(AVSampleFormat(f->format));
    int stride = planar ? bytes : bytes * f->ch_layout.nb_channels;
    for (int c = 0; c < f->ch_layout.nb_channels && c < AV_NUM_DATA_POINTERS; ++c)
        planes[c] = f->extended_data[planar ? c : 0] + begin * stride;
    int count = int(end - begin);
    int capacity = swr_get_out_samples(s.swr, count);
    size_t at = out.size();
    out.resize(at + size_t(std::max(capacity, 0)));
    auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
    int made = swr_convert(s.swr, &target, capacity, planes, count);
    out.resize(at + size_t(std::max(made, 0)));
}

bool AudioFileReader::finishStream(std::vector<float>& out) {
    State& s = *state_;
    s.done = true;
    if (!s.swr) return false;
    size_t at = out.size();
    int capacity = swr_get_out_samples(s.swr, 0);
    if (capacity <= 0) return false;
    out.resize(at + size_t(capacity));
    auto* target = reinterpret_cast<uint8_t*>(out.data() + at);
    int made = swr_convert(s.swr, &target, capacity, nullptr, 0);
    out.resize(at + size_t(std::max(made, 0)));
    return made > 0;
}

bool AudioFileReader::read(std::vector<float>& out) {
    State& s = *state_;
    if (s.done) return false;
    size_t before = out.size();
    try {
        while (out.size() == before) {
            int got = avcodec_receive_frame(s.codec, s.frame);
            if (got == 0) {
                take(out);
                av_frame_unref(s.frame);
                continue;
            }
            if (got == AVERROR_EOF) return finishStream(out) || out.size() > before;
            if (got != AVERROR(EAGAIN)) throwFfmpeg(got, "decode");
            if (s.draining) return finishStream(out) || out.size() > before;
            int r = av_read_frame(s.input.format, s.packet);
            if (r == AVERROR_EOF) {
                s.draining = true;
                avcodec_send_packet(s.codec, nullptr);
                continue;
            }
            if (r < 0) throwFfmpeg(r, "read");
            if (s.packet->stream_index == s.streamIndex) {
                int sent = avcodec_send_packet(s.codec, s.packet);
                // A damaged packet loses only itself.
                if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                    av_packet_unref(s.packet);
                    throwFfmpeg(sent, "decode");
                }
            }
            av_packet_unref(s.packet);
        }
        return true;
    } catch (const std::system_error& e) {
        error_ = e.code();
        s.done = true;
        return out.size() > before;
    }
}

AudioProbe probeAudio(const std::filesystem::path& path) {
    quietLibraryLog();
    Input input;
    int opened = avformat_open_input(&input.format, path.c_str(), nullptr, nullptr);
    if (opened == AVERROR_INVALIDDATA) return AudioProbe::unparseable;
    if (opened < 0) return AudioProbe::unreadable;
    for (unsigned i = 0; i < input.format->nb_streams; ++i)
        if (input.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return AudioProbe::audio;
    return AudioProbe::noAudioStream;
}

double audioDurationSeconds(const std::filesystem::path& path) {
    Input input;
    int index = openInput(input, path);
    if (index < 0) throwFfmpeg(AVERROR_STREAM_NOT_FOUND, "no audio in " + path.string());
    const AVStream* stream = input.format->streams[index];
    if (auto samples = presentedSamples(stream)) return double(*samples) / stream->codecpar->sample_rate;
    if (input.format->duration != AV_NOPTS_VALUE && input.format->duration > 0)
        return double(input.format->duration) / AV_TIME_BASE;
    return 0;
}

} // namespace zelto::media
