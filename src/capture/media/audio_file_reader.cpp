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
#include "support/files.h"

namespace zelto::media {

namespace {

constexpr size_t kFragmentsPerWindow = fragmentsPerWindow;
// The longest frame either of our codecs makes (Opus: 120 ms).
constexpr double kLongestFrameSeconds = 0.12;

struct Segment {
    int64_t offset = 0;
    int64_t size = 0;
};

// The top-level boxes of a fragmented MP4 file: what comes before the first
// fragment (the header with the moov box), and each complete fragment (a
// moof box through the mdat box that follows it). A box cut short (by a
// crash, or because it is still being written) ends the map; extend() takes
// up from there once the file has grown.
struct FragmentMap {
    Segment header;
    std::vector<Segment> fragments;
    bool haveMoov = false;
    int64_t scanned = 0; // where the first box not yet mapped begins

    bool usable() const { return haveMoov && !fragments.empty(); }

    void extend(int fd, int64_t fileSize) {
        int64_t at = scanned;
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
            if (std::memcmp(h + 4, "moov", 4) == 0 && moof < 0 && fragments.empty()) haveMoov = true;
            if (std::memcmp(h + 4, "moof", 4) == 0) {
                if (fragments.empty() && moof < 0) header = {0, at};
                moof = at;
            } else if (std::memcmp(h + 4, "mdat", 4) == 0 && moof >= 0) {
                fragments.push_back({moof, at + size - moof});
                moof = -1;
            }
            at += size;
            if (moof < 0) scanned = at;
        }
    }
};

std::optional<FragmentMap> mapFragments(int fd, int64_t fileSize) {
    FragmentMap map;
    map.extend(fd, fileSize);
    if (!map.usable()) return std::nullopt;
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

// The decoders for the codecs the helper writes: a planted file is never
// handed to any other.
constexpr const char* kDecoders = "aac,opus";

const AVCodec* ourDecoder(AVCodecID id) {
    if (id == AV_CODEC_ID_AAC) return avcodec_find_decoder_by_name("aac");
    if (id == AV_CODEC_ID_OPUS) return avcodec_find_decoder_by_name("opus");
    return nullptr;
}

// A stored media file, opened once with the checks of any stored file (no
// link, nothing that blocks, a size cap): what FFmpeg reads is what was checked.
struct StoredFile {
    int fd = -1;
    int64_t size = 0;
    explicit StoredFile(const std::filesystem::path& path) {
        long long bytes = 0;
        fd = openStoredFile(path, maxFileBytes, &bytes);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
        size = bytes;
    }
    // A file already open (its descriptor is duplicated), checked the same way.
    StoredFile(int descriptor, const std::filesystem::path& name) {
        fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + name.string());
        struct stat st{};
        int error = 0;
        if (::fstat(fd, &st) != 0) error = errno;
        else if (!S_ISREG(st.st_mode)) error = EINVAL;
        else if ((unsigned long long)st.st_size > maxFileBytes) error = EFBIG;
        if (error) {
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "open " + name.string());
        }
        size = st.st_size;
    }
    ~StoredFile() { ::close(fd); }
    StoredFile(const StoredFile&) = delete;
    StoredFile& operator=(const StoredFile&) = delete;
};

int audioStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
    return -1;
}

// The MPEG-4 demuxer over a stored file: the whole file, or window by window
// for a fragmented one. Only the MPEG-4 demuxer and our decoders are allowed,
// and nothing is opened beside the file.
struct Demuxer {
    int fd;
    int64_t size;
    std::optional<FragmentMap> map;
    // A file still being written: only whole windows are read until it is
    // final, so the windows are those of the finished file.
    bool growing = false;
    size_t nextWindow = 0;
    std::unique_ptr<WindowFile> window; // outlives `format`, which reads through it
    AVFormatContext* format = nullptr;

    Demuxer(int fd, int64_t size, bool windowed) : fd(fd), size(size) {
        if (windowed) map = mapFragments(fd, size);
    }
    ~Demuxer() { close(); }
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    void close() {
        avformat_close_input(&format);
        window.reset();
    }

    bool moreWindows() const {
        if (!map) return false;
        if (growing) return (nextWindow + 1) * kFragmentsPerWindow <= map->fragments.size();
        return nextWindow * kFragmentsPerWindow < map->fragments.size();
    }

    // Opens the next window (the first with stream info when asked, which
    // may open a decoder); FFmpeg's result.
    int openWindow(bool streamInfo = true) {
        close();
        std::vector<Segment> segments;
        if (map) {
            segments.push_back(map->header);
            size_t first = nextWindow * kFragmentsPerWindow;
            size_t last = std::min(map->fragments.size(), first + kFragmentsPerWindow);
            segments.insert(segments.end(), map->fragments.begin() + std::ptrdiff_t(first),
                            map->fragments.begin() + std::ptrdiff_t(last));
        } else {
            segments.push_back({0, size});
        }
        window = std::make_unique<WindowFile>(fd, std::move(segments));
        format = avformat_alloc_context();
        if (!format) return AVERROR(ENOMEM);
        format->pb = window->io();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "format_whitelist", "mov", 0);
        av_dict_set(&options, "codec_whitelist", kDecoders, 0);
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        int opened = avformat_open_input(&format, nullptr, av_find_input_format("mov"), &options);
        av_dict_free(&options);
        if (opened < 0 || nextWindow++ > 0 || !streamInfo) return opened;
        return avformat_find_stream_info(format, nullptr);
    }

    // The first audio stream, when its codec is one of ours; throws otherwise.
    int ourAudioStream(const std::string& what) const {
        int index = audioStream(format);
        if (index < 0) throwFfmpeg(AVERROR_STREAM_NOT_FOUND, "no audio in " + what);
        if (!ourDecoder(format->streams[index]->codecpar->codec_id))
            throwFfmpeg(AVERROR_DECODER_NOT_FOUND, "not our codec in " + what);
        return index;
    }
};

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
    std::filesystem::path path;
    std::unique_ptr<StoredFile> file;
    std::unique_ptr<Demuxer> demuxer;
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
    bool waiting = false; // a growing file: the next window is not complete yet

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        demuxer.reset();
    }

    AVFormatContext* format() const { return demuxer->format; }

    // Opens the next window; the audio stream index.
    int openWindow() {
        int opened = demuxer->openWindow();
        if (opened < 0) throwFfmpeg(opened, "open " + path.string());
        return audioStream(demuxer->format);
    }

    void setEnd() {
        AVStream* stream = format()->streams[streamIndex];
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

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::filesystem::path& path, int outputRate,
                                                       bool growing) {
    return openFile(-1, path, outputRate, growing);
}

std::unique_ptr<AudioFileReader> AudioFileReader::open(int descriptor, const std::filesystem::path& name,
                                                       int outputRate, bool growing) {
    return openFile(descriptor, name, outputRate, growing);
}

std::unique_ptr<AudioFileReader> AudioFileReader::openFile(int descriptor, const std::filesystem::path& path,
                                                           int outputRate, bool growing) {
    quietLibraryLog();
    auto s = std::make_unique<State>();
    s->path = path;
    s->outputRate = outputRate;
    s->file = descriptor >= 0 ? std::make_unique<StoredFile>(descriptor, path) : std::make_unique<StoredFile>(path);
    s->demuxer = std::make_unique<Demuxer>(s->file->fd, s->file->size, true);
    if (growing) {
        // Read as a whole, the header and its first window would look like
        // another file than the finished one.
        if (!s->demuxer->map || s->demuxer->map->fragments.size() < kFragmentsPerWindow)
            throw std::system_error(EAGAIN, std::generic_category(), "first window of " + path.string());
        s->demuxer->growing = true;
    }
    s->streamIndex = s->openWindow();
    if (s->streamIndex < 0) return nullptr;
    AVStream* stream = s->format()->streams[s->streamIndex];
    s->startTime = stream->start_time;
    const AVCodec* decoder = ourDecoder(stream->codecpar->codec_id);
    if (!decoder) throwFfmpeg(AVERROR_DECODER_NOT_FOUND, "decoder");
    s->codec = avcodec_alloc_context3(decoder);
    if (!s->codec) throwFfmpeg(AVERROR(ENOMEM), "decoder");
    int r = avcodec_parameters_to_context(s->codec, stream->codecpar);
    if (r < 0) throwFfmpeg(r, "decoder parameters");
    s->codec->pkt_timebase = stream->time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", kDecoders, 0);
    r = avcodec_open2(s->codec, decoder, &options);
    av_dict_free(&options);
    if (r < 0) throwFfmpeg(r, "open decoder");
    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (!s->packet || !s->frame) throwFfmpeg(AVERROR(ENOMEM), "buffers");
    // The decoder may run at another rate than the container says (Opus decodes at 48 kHz).
    s->setEnd();
    return std::unique_ptr<AudioFileReader>(new AudioFileReader(std::move(s)));
}

double AudioFileReader::heldSeconds() const {
    const State& s = *state_;
    Demuxer demuxer(s.file->fd, s.file->size, true);
    double seconds = 0;
    AVPacket* packet = av_packet_alloc();
    if (!packet) throwFfmpeg(AVERROR(ENOMEM), "packet");
    try {
        for (bool first = true; first || demuxer.moreWindows(); first = false) {
            int opened = demuxer.openWindow();
            if (opened < 0) throwFfmpeg(opened, "open " + s.path.string());
            int index = audioStream(demuxer.format);
            if (index < 0) break;
            AVRational base = demuxer.format->streams[index]->time_base;
            for (int r; (r = av_read_frame(demuxer.format, packet)) != AVERROR_EOF; av_packet_unref(packet)) {
                if (r < 0) throwFfmpeg(r, "read");
                if (packet->stream_index != index || packet->duration <= 0) continue;
                // A packet decodes to one frame at most: the container may claim more.
                seconds += std::min(double(packet->duration) * av_q2d(base), kLongestFrameSeconds);
            }
        }
    } catch (...) {
        av_packet_free(&packet);
        throw;
    }
    av_packet_free(&packet);
    return seconds;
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
    if (s.done || s.waiting) return false;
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
            int r = av_read_frame(s.format(), s.packet);
            if (r == AVERROR_EOF && s.demuxer->moreWindows()) {
                if (s.openWindow() != s.streamIndex) throwFfmpeg(AVERROR_INVALIDDATA, "window");
                s.setEnd();
                continue;
            }
            if (r == AVERROR_EOF && s.demuxer->growing) {
                s.waiting = true;
                return out.size() > before;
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

bool AudioFileReader::waiting() const { return state_->waiting; }

void AudioFileReader::refresh(bool final) {
    State& s = *state_;
    struct stat st {};
    if (::fstat(s.file->fd, &st) == 0 && st.st_size > s.file->size &&
        (unsigned long long)st.st_size <= maxFileBytes) {
        s.file->size = st.st_size;
        s.demuxer->size = st.st_size;
        if (s.demuxer->map) s.demuxer->map->extend(s.file->fd, st.st_size);
    }
    if (final) s.demuxer->growing = false;
    s.waiting = false;
}

namespace {
size_t fragmentsIn(const StoredFile& file) {
    FragmentMap map;
    map.extend(file.fd, file.size);
    return map.haveMoov ? map.fragments.size() : 0;
}
} // namespace

size_t fragmentsWritten(const std::filesystem::path& path) {
    try {
        return fragmentsIn(StoredFile(path));
    } catch (const std::system_error&) {
        return 0;
    }
}

size_t fragmentsWritten(int descriptor) {
    try {
        return fragmentsIn(StoredFile(descriptor, "held file"));
    } catch (const std::system_error&) {
        return 0;
    }
}

AudioProbe probeAudio(const std::filesystem::path& path) {
    quietLibraryLog();
    std::unique_ptr<StoredFile> file;
    try {
        file = std::make_unique<StoredFile>(path);
    } catch (const std::system_error&) {
        return AudioProbe::unreadable;
    }
    Demuxer demuxer(file->fd, file->size, false);
    int opened = demuxer.openWindow(false);
    if (opened == AVERROR_INVALIDDATA) return AudioProbe::unparseable;
    if (opened < 0) return AudioProbe::unreadable;
    return audioStream(demuxer.format) >= 0 ? AudioProbe::audio : AudioProbe::noAudioStream;
}

double audioDurationSeconds(const std::filesystem::path& path) {
    quietLibraryLog();
    StoredFile file(path);
    Demuxer demuxer(file.fd, file.size, false);
    int opened = demuxer.openWindow();
    if (opened < 0) throwFfmpeg(opened, "open " + path.string());
    const AVStream* stream = demuxer.format->streams[demuxer.ourAudioStream(path.string())];
    if (auto samples = presentedSamples(stream, stream->start_time)) return double(*samples) / stream->codecpar->sample_rate;
    if (demuxer.format->duration != AV_NOPTS_VALUE && demuxer.format->duration > 0)
        return double(demuxer.format->duration) / AV_TIME_BASE;
    return 0;
}

} // namespace zelto::media
