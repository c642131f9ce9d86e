#include "media_probe.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zelto::test {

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
        avcodec_send_packet(codec, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
    avformat_close_input(&format);
    return out;
}

std::vector<float> tone(size_t count, double rate, double frequency, float amplitude, size_t offset) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = amplitude * float(std::sin(2 * M_PI * frequency * double(i + offset) / rate));
    return out;
}

} // namespace zelto::test
