#include "capture/media/audio_file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
}

#include "capture/media/ffmpeg_error.h"
#include "capture/media/output_file.h"

namespace zelto::media {

struct AudioFileWriter::State {
    std::unique_ptr<OutputFile> file;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int frameSize = 1024;
    int64_t nextPts = 0;
    bool open = true;

    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        avcodec_free_context(&codec);
        if (format) {
            format->pb = nullptr; // owned by `file`
            avformat_free_context(format);
        }
    }
};

namespace {
void check(int result, const char* what) {
    if (result < 0) throwFfmpeg(result, what);
}
} // namespace

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings)
    : state_(std::make_unique<State>()) {
    quietLibraryLog();
    State& s = *state_;
    const AVCodec* encoder = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!encoder) throwFfmpeg(AVERROR_ENCODER_NOT_FOUND, settings.codec);
    check(avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr), "mp4 muxer");
    s.codec = avcodec_alloc_context3(encoder);
    if (!s.codec) throwFfmpeg(AVERROR(ENOMEM), "encoder");
    s.codec->sample_rate = settings.sampleRate;
    s.codec->bit_rate = settings.bitRate;
    s.codec->time_base = AVRational{1, settings.sampleRate};
    av_channel_layout_default(&s.codec->ch_layout, 1);
    s.codec->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP) s.codec->sample_fmt = *f;
    if (s.codec->sample_fmt != AV_SAMPLE_FMT_FLT && s.codec->sample_fmt != AV_SAMPLE_FMT_FLTP)
        throwFfmpeg(AVERROR(EINVAL), "encoder takes no float samples");
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    if (settings.codec == "libopus") av_dict_set(&codecOptions, "vbr", "on", 0);
    int opened = avcodec_open2(s.codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    check(opened, "open encoder");
    s.frameSize = s.codec->frame_size > 0 ? s.codec->frame_size : 1024;

    s.stream = avformat_new_stream(s.format, nullptr);
    if (!s.stream) throwFfmpeg(AVERROR(ENOMEM), "stream");
    check(avcodec_parameters_from_context(s.stream->codecpar, s.codec), "stream parameters");
    s.stream->time_base = s.codec->time_base;

    s.fifo = av_audio_fifo_alloc(s.codec->sample_fmt, 1, s.frameSize * 4);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.frame || !s.packet) throwFfmpeg(AVERROR(ENOMEM), "buffers");
    s.frame->format = s.codec->sample_fmt;
    s.frame->sample_rate = s.codec->sample_rate;
    s.frame->nb_samples = s.frameSize;
    check(av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout), "frame layout");
    check(av_frame_get_buffer(s.frame, 0), "frame buffer");

    s.file = std::make_unique<OutputFile>(path);
    s.format->pb = s.file->io();
    // Opus in MP4 is still marked experimental in this FFmpeg.
    s.format->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
    av_dict_set_int(&muxOptions, "frag_duration", int64_t(settings.fragmentSeconds * 1e6), 0);
    int header = avformat_write_header(s.format, &muxOptions);
    av_dict_free(&muxOptions);
    if (header < 0) {
        abandon();
        throwFfmpeg(header, "write header");
    }
}

AudioFileWriter::~AudioFileWriter() {
    // Dropped without finish: keep what reached the file, as a killed process would.
    if (state_ && state_->open) close();
}

void AudioFileWriter::send(bool flush) {
    State& s = *state_;
    int sent = avcodec_send_frame(s.codec, flush ? nullptr : s.frame);
    if (sent < 0 && !(flush && sent == AVERROR_EOF)) throwFfmpeg(sent, "encode");
    bool wrote = false;
    for (;;) {
        int got = avcodec_receive_packet(s.codec, s.packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        check(got, "encode");
        av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        int written = av_write_frame(s.format, s.packet);
        av_packet_unref(s.packet);
        check(written, "write packet");
        wrote = true;
    }
    // The muxer writes a fragment out once it is complete; hand it on now.
    if (wrote) s.file->flush();
}

void AudioFileWriter::encodeFifo(bool all) {
    State& s = *state_;
    while (av_audio_fifo_size(s.fifo) >= s.frameSize || (all && av_audio_fifo_size(s.fifo) > 0)) {
        check(av_frame_make_writable(s.frame), "frame buffer");
        int n = std::min(av_audio_fifo_size(s.fifo), s.frameSize);
        s.frame->nb_samples = n;
        if (av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), n) != n)
            throwFfmpeg(AVERROR(EIO), "fifo");
        s.frame->pts = s.nextPts;
        s.nextPts += n;
        send(false);
    }
    s.frame->nb_samples = s.frameSize;
}

void AudioFileWriter::write(const float* samples, size_t count) {
    State& s = *state_;
    if (!s.open) throwFfmpeg(AVERROR(EINVAL), "writer closed");
    while (count > 0) {
        int n = int(std::min<size_t>(count, size_t(s.frameSize) * 16));
        void* planes[1] = {const_cast<float*>(samples)};
        if (av_audio_fifo_write(s.fifo, planes, n) != n) throwFfmpeg(AVERROR(ENOMEM), "fifo");
        samples += n;
        count -= size_t(n);
        framesIn_ += n;
        encodeFifo(false);
    }
}

void AudioFileWriter::finish(bool sync) {
    State& s = *state_;
    if (!s.open) throwFfmpeg(AVERROR(EINVAL), "writer closed");
    try {
        encodeFifo(true);
        send(true);
        check(av_write_trailer(s.format), "write trailer");
        if (sync) s.file->sync();
        s.open = false;
        s.file->close();
    } catch (...) {
        // What already reached the file stays readable.
        close();
        throw;
    }
}

void AudioFileWriter::close() {
    State& s = *state_;
    if (!s.open) return;
    s.open = false;
    try {
        s.file->close();
    } catch (...) {
    }
}

void AudioFileWriter::abandon() {
    State& s = *state_;
    if (!s.open) return;
    std::filesystem::path path = s.file->path();
    close();
    ::unlink(path.c_str());
}

} // namespace zelto::media
