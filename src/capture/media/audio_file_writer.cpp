/*
 * Encodes mono float samples into packets and muxes them into a fragmented MP4 on disk. Samples
 * given to AudioFileWriter::write pass through the encoder's FIFO, are cut into frames of
 * frameSize_ samples and encoded, and come back through the sink to mux, which hands them to the
 * muxer and so to OutputFile. Packets encoded elsewhere enter through writePacket and go straight
 * to mux; the inner encoder then only supplies the stream parameters and time base. The open flag
 * in State rules a writer's life: finish, close and abandon end it, and writes after that throw.
 */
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

namespace {
void check(int result, const char* what) {
    if (result < 0) throwFfmpeg(result, what);
}
} // namespace

AudioEncoder::AudioEncoder(const EncoderSettings& settings) {
    quietLibraryLog();
    try {
        const AVCodec* encoder = avcodec_find_encoder_by_name(settings.codec.c_str());
        if (!encoder) throwFfmpeg(AVERROR_ENCODER_NOT_FOUND, settings.codec);
        codec_ = avcodec_alloc_context3(encoder);
        if (!codec_) throwFfmpeg(AVERROR(ENOMEM), "encoder");
        codec_->sample_rate = settings.sampleRate;
        codec_->bit_rate = settings.bitRate;
        codec_->time_base = AVRational{1, settings.sampleRate};
        if (settings.complexity >= 0) codec_->compression_level = settings.complexity;
        av_channel_layout_default(&codec_->ch_layout, 1);
        codec_->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        // Takes the last float format the encoder lists, packed or planar. With one channel both
        // have the same layout, so a single plane serves either.
        for (const AVSampleFormat* f = encoder->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP) codec_->sample_fmt = *f;
        if (codec_->sample_fmt != AV_SAMPLE_FMT_FLT && codec_->sample_fmt != AV_SAMPLE_FMT_FLTP)
            throwFfmpeg(AVERROR(EINVAL), "encoder takes no float samples");
        // MP4 keeps the codec's header apart from the packets.
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* codecOptions = nullptr;
        if (settings.codec == "libopus") av_dict_set(&codecOptions, "vbr", "on", 0);
        int opened = avcodec_open2(codec_, encoder, &codecOptions);
        av_dict_free(&codecOptions);
        check(opened, "open encoder");
        frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;

        fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, 1, frameSize_ * 4);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!fifo_ || !frame_ || !packet_) throwFfmpeg(AVERROR(ENOMEM), "buffers");
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = codec_->sample_rate;
        frame_->nb_samples = frameSize_;
        check(av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout), "frame layout");
        check(av_frame_get_buffer(frame_, 0), "frame buffer");
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was allocated so far
        // is freed here.
        release();
        throw;
    }
}

AudioEncoder::~AudioEncoder() { release(); }

void AudioEncoder::release() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    avcodec_free_context(&codec_);
}

void AudioEncoder::send(bool flush, const Sink& sink) {
    int sent = avcodec_send_frame(codec_, flush ? nullptr : frame_);
    // A second flush is answered with AVERROR_EOF, as the encoder is already draining; that is no
    // failure.
    if (sent < 0 && !(flush && sent == AVERROR_EOF)) throwFfmpeg(sent, "encode");
    for (;;) {
        int got = avcodec_receive_packet(codec_, packet_);
        // EAGAIN means the encoder wants more input, EOF that it is drained. Reading until one of
        // them leaves room for the next frame to be sent.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        check(got, "encode");
        // The packet is reused and unreferenced right after the call, so a sink that wants to keep
        // it has to take its own reference.
        sink(packet_);
        av_packet_unref(packet_);
    }
}

void AudioEncoder::encodeFifo(bool all, const Sink& sink) {
    // With frames of 1024 and 2500 samples queued, two frames go out at pts 0 and 1024 and 452
    // samples stay. With `all`, those follow as a short frame at pts 2048.
    while (av_audio_fifo_size(fifo_) >= frameSize_ || (all && av_audio_fifo_size(fifo_) > 0)) {
        // The encoder may still hold a reference to the last frame's buffer; this gives the frame
        // a fresh one rather than overwriting samples in use.
        check(av_frame_make_writable(frame_), "frame buffer");
        int n = std::min(av_audio_fifo_size(fifo_), frameSize_);
        frame_->nb_samples = n;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) != n)
            throwFfmpeg(AVERROR(EIO), "fifo");
        frame_->pts = nextPts_;
        nextPts_ += n;
        send(false, sink);
    }
    // Back to full size after a short frame: a new buffer made by av_frame_make_writable is sized
    // by nb_samples.
    frame_->nb_samples = frameSize_;
}

void AudioEncoder::write(const float* samples, size_t count, const Sink& sink) {
    while (count > 0) {
        // Feeding at most 16 frames at a time keeps the count within int and the FIFO small, since
        // encodeFifo leaves less than one frame behind.
        int n = int(std::min<size_t>(count, size_t(frameSize_) * 16));
        void* planes[1] = {const_cast<float*>(samples)};
        if (av_audio_fifo_write(fifo_, planes, n) != n) throwFfmpeg(AVERROR(ENOMEM), "fifo");
        samples += n;
        count -= size_t(n);
        encodeFifo(false, sink);
    }
}

void AudioEncoder::flush(const Sink& sink) {
    encodeFifo(true, sink);
    send(true, sink);
}

struct AudioFileWriter::State {
    std::unique_ptr<AudioEncoder> encoder;
    std::unique_ptr<OutputFile> file;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    bool open = true;
    bool wrote = false;    // a packet since the last flush to the kernel
    bool external = false; // packets come from elsewhere: `encoder` only describes them

    ~State() {
        if (format) {
            format->pb = nullptr; // owned by `file`
            avformat_free_context(format);
        }
    }
};

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings)
    : state_(std::make_unique<State>()) {
    quietLibraryLog();
    State& s = *state_;
    s.encoder = std::make_unique<AudioEncoder>(settings);
    check(avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr), "mp4 muxer");
    s.stream = avformat_new_stream(s.format, nullptr);
    if (!s.stream) throwFfmpeg(AVERROR(ENOMEM), "stream");
    check(avcodec_parameters_from_context(s.stream->codecpar, s.encoder->context()), "stream parameters");
    s.stream->time_base = s.encoder->context()->time_base;

    // The file is created only after the encoder and muxer are set up, so a failure in those steps
    // leaves nothing on disk.
    s.file = std::make_unique<OutputFile>(path);
    s.format->pb = s.file->io();
    // Opus in MP4 is still marked experimental in this FFmpeg.
    s.format->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    AVDictionary* muxOptions = nullptr;
    // delay_moov holds the header back until the first fragment is cut, when the priming is known
    // from the packets.
    av_dict_set(&muxOptions, "movflags", "empty_moov+default_base_moof+delay_moov", 0);
    // In microseconds: 2.0 seconds become 2000000.
    av_dict_set_int(&muxOptions, "frag_duration", int64_t(settings.fragmentSeconds * 1e6), 0);
    int header = avformat_write_header(s.format, &muxOptions);
    av_dict_free(&muxOptions);
    // The file is removed again, or its name would block the next attempt to create it.
    if (header < 0) {
        abandon();
        throwFfmpeg(header, "write header");
    }
}

AudioFileWriter::~AudioFileWriter() {
    // Dropped without finish: keep what reached the file, as a killed process would.
    if (state_ && state_->open) close();
}

void AudioFileWriter::mux(AVPacket* packet) {
    State& s = *state_;
    // The muxer may change the stream's time base when the header is written, hence the rescaling.
    // It alters the caller's packet in place; av_write_frame leaves that packet in the caller's
    // ownership.
    av_packet_rescale_ts(packet, s.encoder->context()->time_base, s.stream->time_base);
    packet->stream_index = s.stream->index;
    check(av_write_frame(s.format, packet), "write packet");
    s.wrote = true;
}

void AudioFileWriter::writePacket(AVPacket* packet) {
    State& s = *state_;
    if (!s.open) throwFfmpeg(AVERROR(EINVAL), "writer closed");
    // Makes finish skip flushing the inner encoder, which got no samples.
    s.external = true;
    mux(packet);
    // The muxer writes a fragment out once it is complete; hand it on now.
    s.file->flush();
    s.wrote = false;
}

void AudioFileWriter::write(const float* samples, size_t count) {
    State& s = *state_;
    if (!s.open) throwFfmpeg(AVERROR(EINVAL), "writer closed");
    const AudioEncoder::Sink sink = [this](AVPacket* packet) { mux(packet); };
    while (count > 0) {
        // Long input is split so that finished fragments reach the kernel along the way: at 1024
        // samples a frame, 100000 samples go in as six pieces of 16384 and one of 1696.
        size_t n = std::min<size_t>(count, size_t(s.encoder->frameSize()) * 16);
        s.encoder->write(samples, n, sink);
        samples += n;
        count -= n;
        // Counts samples taken in, including those still waiting in the FIFO; packets from
        // writePacket do not count.
        framesIn_ += int64_t(n);
        // The muxer writes a fragment out once it is complete; hand it on now.
        if (s.wrote) s.file->flush();
        s.wrote = false;
    }
}

void AudioFileWriter::finish(bool sync) {
    State& s = *state_;
    if (!s.open) throwFfmpeg(AVERROR(EINVAL), "writer closed");
    try {
        // An encoder that took no samples would still give a packet of its padding.
        if (!s.external) s.encoder->flush([this](AVPacket* packet) { mux(packet); });
        check(av_write_trailer(s.format), "write trailer");
        if (sync) s.file->sync();
        // Cleared before the file is closed: if that throws, the close() in the handler returns at
        // once instead of closing a second time.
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

bool AudioFileWriter::isAt(const std::filesystem::path& path) const { return state_->file->isAt(path); }

// Does nothing once the writer is closed, so a finished file is not removed.
void AudioFileWriter::abandon() {
    State& s = *state_;
    if (!s.open) return;
    std::filesystem::path path = s.file->path();
    close();
    ::unlink(path.c_str());
}

} // namespace zelto::media
