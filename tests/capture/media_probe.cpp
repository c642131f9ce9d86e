/*
 * Makes media files for the tests and looks into finished ones. The readers use libavformat and
 * libavcodec to give a file's stream facts or its decoded samples, and return empty results when
 * it can't be opened. The writers that store sound take it from one sine generator, so a test can
 * compare what it decodes, or its level, with what went in.
 */
#include "media_probe.h"

#include <cmath>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zelto::test {

// Codec, profile, rate and channels come from the first stream, whatever its type, while the
// stream count covers the whole file.
StreamFacts probeStreams(const std::filesystem::path& path) {
    StreamFacts facts;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return facts;
    avformat_find_stream_info(format, nullptr);
    facts.streams = int(format->nb_streams);
    if (format->nb_streams > 0) {
        const AVCodecParameters* par = format->streams[0]->codecpar;
        facts.codec = avcodec_get_name(par->codec_id);
        const char* profile = avcodec_profile_name(par->codec_id, par->profile);
        facts.profile = profile ? profile : "";
        facts.sampleRate = par->sample_rate;
        facts.channels = par->ch_layout.nb_channels;
    }
    avformat_close_input(&format);
    return facts;
}

// Samples are read as floats from the first plane, so the decoder must output float; with planar
// audio that is the first channel only. `sampleRate` may be null, and is left untouched when no
// frame comes out.
std::vector<float> decodeAll(const std::filesystem::path& path, int* sampleRate) {
    std::vector<float> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodec* decoder = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
        AVCodecContext* codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
        avcodec_open2(codec, decoder, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        auto drain = [&] {
            // One packet may yield no frame or several, so read until the decoder has no more to
            // give.
            while (avcodec_receive_frame(codec, frame) == 0) {
                if (sampleRate) *sampleRate = frame->sample_rate;
                const float* data = reinterpret_cast<const float*>(frame->extended_data[0]);
                out.insert(out.end(), data, data + frame->nb_samples);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            drain();
        }
        // A null packet tells the decoder that the input has ended; without it the last frames it
        // still holds would be missing.
        avcodec_send_packet(codec, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
    avformat_close_input(&format);
    return out;
}

// `offset` counts the samples already made, so chunks join without a break in phase: 480 samples
// at offset 480 go on where the first 480 stopped.
std::vector<float> tone(size_t count, double rate, double frequency, float amplitude, size_t offset) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(i + offset) / rate));
    return out;
}

} // namespace zelto::test

#include "capture/capture_track.h"
#include "capture/host_time.h"
#include "runtime/sim_runtime.h"

namespace zelto::test {

// Passes 10 ms chunks through a CaptureTrack, with host times from 100 s and track times from 0.
// For 1.005 s that is 100 full chunks and one of 240 samples.
void writeTrackFile(const std::filesystem::path& path, double seconds, double frequency, float amplitude) {
    SimRuntime rt;
    auto queue = rt.makeQueue("capture");
    auto track = std::make_shared<CaptureTrack>(path, std::make_shared<AssetWriterSink>(path, 48000, 48000, 2.0));
    const size_t chunk = 480;
    auto total = size_t(std::llround(seconds * 48000));
    for (size_t at = 0; at < total; at += chunk) {
        size_t n = std::min(chunk, total - at);
        track->process(AudioChunk{tone(n, 48000, frequency, amplitude, at), 48000,
                                  hostTicks(100 + double(at) / 48000)},
                       double(at) / 48000);
    }
    bool done = false;
    queue->post([&] { track->finish(*queue, 10, [&](auto) { done = true; }); });
    // The posted task refers to locals of this function, so it must run before they go out of
    // scope.
    rt.runUntilIdle();
}

// The file has a header and a trailer around a single text subtitle stream, with no packets.
void writeFileWithoutAudio(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "mp4", path.c_str());
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    stream->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    stream->time_base = AVRational{1, 1000};
    avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (avformat_write_header(format, nullptr) >= 0) av_write_trailer(format);
    // Freeing the format context does not close an output opened by hand, so this comes first.
    avio_closep(&format->pb);
    avformat_free_context(format);
}

namespace {
std::vector<int16_t> pcmTone(double seconds) {
    auto samples = tone(size_t(seconds * 16000), 16000);
    std::vector<int16_t> pcm;
    for (float s : samples) pcm.push_back(int16_t(s * 32767));
    return pcm;
}
} // namespace

void writePcmMovFile(const std::filesystem::path& path, double seconds) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "mov", path.c_str());
    AVStream* stream = avformat_new_stream(format, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->sample_rate = 16000;
    stream->codecpar->format = AV_SAMPLE_FMT_S16;
    stream->codecpar->bits_per_coded_sample = 16;
    stream->codecpar->block_align = 2;
    av_channel_layout_default(&stream->codecpar->ch_layout, 1);
    stream->time_base = AVRational{1, 16000};
    avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (avformat_write_header(format, nullptr) >= 0) {
        auto pcm = pcmTone(seconds);
        const size_t chunk = 1600;
        for (size_t at = 0; at < pcm.size(); at += chunk) {
            size_t n = std::min(chunk, pcm.size() - at);
            AVPacket* packet = av_packet_alloc();
            av_new_packet(packet, int(n * 2));
            std::memcpy(packet->data, pcm.data() + at, n * 2);
            // Writing the header may change the stream's time base, so sample positions are
            // rescaled to the one now in force.
            packet->pts = packet->dts = av_rescale_q(int64_t(at), AVRational{1, 16000}, stream->time_base);
            packet->duration = av_rescale_q(int64_t(n), AVRational{1, 16000}, stream->time_base);
            av_interleaved_write_frame(format, packet);
            av_packet_free(&packet);
        }
        av_write_trailer(format);
    }
    avio_closep(&format->pb);
    avformat_free_context(format);
}

void writeWavFile(const std::filesystem::path& path, double seconds) {
    auto pcm = pcmTone(seconds);
    auto bytes = uint32_t(pcm.size() * 2);
    std::string out = "RIFF";
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out += char(v >> (8 * i) & 0xFF); };
    auto put16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) out += char(v >> (8 * i) & 0xFF); };
    // Besides the samples, 36 bytes follow this field: 4 for WAVE, 24 for the format chunk and 8
    // for the data header. One second of sound gives 32000 + 36 = 32036.
    put32(36 + bytes);
    out += "WAVEfmt ";
    put32(16);
    put16(1);     // PCM
    put16(1);     // mono
    put32(16000); // rate
    put32(32000); // bytes per second
    put16(2);
    put16(16);
    out += "data";
    put32(bytes);
    out.append(reinterpret_cast<const char*>(pcm.data()), bytes);
    std::ofstream(path, std::ios::binary) << out;
}

// Takes samples from `from` up to, but not including, `to`, which is cut to the length. An empty
// range gives 0 before anything is divided by its size. A tone of amplitude 0.3 over whole periods
// gives about 0.212.
double rms(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, samples.size());
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

} // namespace zelto::test
