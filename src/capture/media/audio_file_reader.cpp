#include "capture/media/audio_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "capture/media/ffmpeg_error.h"

namespace zelto::media {

namespace {

constexpr size_t kFragmentsPerWindow = 30;

struct Segment {
    int64_t offset = 0;
    int64_t size = 0;
};

// The top-level boxes of a fragmented MP4 file: what comes before the first
// fragment (the header with the moov box), and each complete fragment (a
// moof box through the mdat box that follows it). A box cut short by a
// crash ends the map.
struct FragmentMap {
    Segment header;
    std::vector<Segment> fragments;
};

std::optional<FragmentMap> mapFragments(int fd, int64_t fileSize) {
    FragmentMap map;
    bool haveMoov = false;
    int64_t at = 0;
    int64_t moof = -1;
    while (at + 8 <= fileSize) {
        uint8_t h[16] = {};
        if (::pread(fd, h, sizeof h, at) < 8) break;
        int64_t size = int64_t(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3]);
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < 8 || size > fileSize - at) break;
        if (std::memcmp(h + 4, "moov", 4) == 0 && moof < 0 && map.fragments.empty()) haveMoov = true;
        if (std::memcmp(h + 4, "moof", 4) == 0) {
            if (map.fragments.empty() && moof < 0) map.header = {0, at};
            moof = at;
        } else if (std::memcmp(h + 4, "mdat", 4) == 0 && moof >= 0) {
            map.fragments.push_back({moof, at + size - moof});
            moof = -1;
        }
        at += size;
    }
    if (!haveMoov || map.fragments.empty()) return std::nullopt;
    return map;
}

// Some fragments of a file behind its header, seen as one file: the
// demuxer's sample index then holds only these fragments, so memory stays
// flat however long the track is.
class WindowFile {
public:
    WindowFile(int fd, std::vector<Segment> segments) : fd_(fd), segments_(std::move(segments)) {
        for (const auto& s : segments_) total_ += s.size;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &read, nullptr, &seek);
        if (!io_) {
            av_free(buffer);
            throwFfmpeg(AVERROR(ENOMEM), "window");
        }
    }
    ~WindowFile() {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    WindowFile(const WindowFile&) = delete;
    WindowFile& operator=(const WindowFile&) = delete;
    AVIOContext* io() { return io_; }

private:
    static constexpr int kBufferSize = 64 * 1024;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<WindowFile*>(opaque);
        int done = 0;
        int64_t base = 0;
        for (const auto& s : self->segments_) {
            if (done == size) break;
            int64_t at = self->position_ - base;
            base += s.size;
            if (at < 0 || at >= s.size) continue;
            auto want = size_t(std::min<int64_t>(size - done, s.size - at));
            ssize_t n = ::pread(self->fd_, buffer + done, want, s.offset + at);
            if (n < 0) return AVERROR(errno);
            if (n == 0) break;
            done += int(n);
            self->position_ += n;
        }
        return done > 0 ? done : AVERROR_EOF;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<WindowFile*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) return self->total_;
        int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? self->position_ + offset : self->total_ + offset;
        if (to < 0) return AVERROR(EINVAL);
        self->position_ = to;
        return to;
    }

    int fd_;
    std::vector<Segment> segments_;
    int64_t total_ = 0;
    int64_t position_ = 0;
    AVIOContext* io_ = nullptr;
};

struct Input {
    std::unique_ptr<WindowFile> window; // outlives `format`, which reads through it
    AVFormatContext* format = nullptr;
    ~Input() { close(); }
    void close() {
        avformat_close_input(&format);
        window.reset();
    }
};

int audioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
    return -1;
}

// Opens the container; the audio stream index, or -1 without one.
int openInput(Input& input, const std::filesystem::path& path) {
    quietLibraryLog();
    int opened = avformat_open_input(&input.format, path.c_str(), nullptr, nullptr);
    if (opened < 0) throwFfmpeg(opened, "open " + path.string());
    int found = avformat_find_stream_info(input.format, nullptr);
    if (found < 0) throwFfmpeg(found, "stream info");
    return audioStream(input.format);
}

// Samples (at the stream's rate) presented up to the stream's end, priming
// excluded, when the container says. `startTime`: where presentation begins.
std::optional<int64_t> presentedSamples(const AVStream* stream, int64_t startTime) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) return std::nullopt;
    int64_t start = startTime == AV_NOPTS_VALUE ? 0 : std::min<int64_t>(startTime, 0);
    int64_t ticks = stream->duration + start;
    int rate = stream->codecpar->sample_rate;
    if (ticks <= 0 || rate <= 0) return std::nullopt;
    return av_rescale_q(ticks, stream->time_base, AVRational{1, rate});
}
} // namespace

struct AudioFileReader::State {
    Input input;
    int fd = -1;
    std::optional<FragmentMap> map;
    size_t nextWindow = 0;
    int64_t startTime = AV_NOPTS_VALUE;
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

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        input.close();
        if (fd >= 0) ::close(fd);
    }

    bool moreWindows() const { return map && nextWindow * kFragmentsPerWindow < map->fragments.size(); }

    // Opens the next window of a fragmented file; the audio stream index.
    int openWindow() {
        input.close();
        std::vector<Segment> segments = {map->header};
        size_t first = nextWindow * kFragmentsPerWindow;
        size_t last = std::min(map->fragments.size(), first + kFragmentsPerWindow);
        segments.insert(segments.end(), map->fragments.begin() + std::ptrdiff_t(first),
                        map->fragments.begin() + std::ptrdiff_t(last));
        input.window = std::make_unique<WindowFile>(fd, std::move(segments));
        input.format = avformat_alloc_context();
        if (!input.format) throwFfmpeg(AVERROR(ENOMEM), "demuxer");
        input.format->pb = input.window->io();
        input.format->flags |= AVFMT_FLAG_CUSTOM_IO;
        int opened = avformat_open_input(&input.format, nullptr, nullptr, nullptr);
        if (opened < 0) throwFfmpeg(opened, "open window");
        if (nextWindow == 0) {
            int found = avformat_find_stream_info(input.format, nullptr);
            if (found < 0) throwFfmpeg(found, "stream info");
        }
        ++nextWindow;
        return audioStream(input.format);
    }

    void setEnd() {
        AVStream* stream = input.format->streams[streamIndex];
        // Each window knows where it ends; the last one, where the stream does.
        if (auto presented = presentedSamples(stream, startTime))
            endSample = av_rescale(*presented, codec ? codec->sample_rate : stream->codecpar->sample_rate,
                                   stream->codecpar->sample_rate);
        else
            endSample.reset();
    }
};

AudioFileReader::AudioFileReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioFileReader::~AudioFileReader() = default;

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::filesystem::path& path, int outputRate) {
    quietLibraryLog();
    auto s = std::make_unique<State>();
    s->outputRate = outputRate;
    s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    struct stat info {};
    if (::fstat(s->fd, &info) == 0) s->map = mapFragments(s->fd, int64_t(info.st_size));
    if (s->map) {
        s->streamIndex = s->openWindow();
    } else {
        ::close(s->fd);
        s->fd = -1;
        s->streamIndex = openInput(s->input, path);
    }
    if (s->streamIndex < 0) return nullptr;
    AVStream* stream = s->input.format->streams[s->streamIndex];
    s->startTime = stream->start_time;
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
    // The decoder may run at another rate than the container says (Opus decodes at 48 kHz).
    s->setEnd();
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
            if (r == AVERROR_EOF && s.moreWindows()) {
                if (s.openWindow() != s.streamIndex) throwFfmpeg(AVERROR_INVALIDDATA, "window");
                s.setEnd();
                continue;
            }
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
    if (auto samples = presentedSamples(stream, stream->start_time)) return double(*samples) / stream->codecpar->sample_rate;
    if (input.format->duration != AV_NOPTS_VALUE && input.format->duration > 0)
        return double(input.format->duration) / AV_TIME_BASE;
    return 0;
}

} // namespace zelto::media
