/*
 * Turns mono float chunks from one rate to another through a single SwrContext, made and
 * configured in make() and freed by the destructor; convert() and drain() both go through run(),
 * which tells them apart by a null input.
 */
#include "capture/media/resampler.h"

#include <cmath>
#include <climits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace zelto::media {

std::unique_ptr<Resampler> Resampler::make(double inputRate, double outputRate) {
    // Written as negations so that NaN is refused too; the upper bound keeps the rounded rates
    // within int.
    if (!(inputRate >= 1) || !(outputRate >= 1) || inputRate > INT_MAX || outputRate > INT_MAX)
        return nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, int(std::lround(outputRate)), &mono,
                            AV_SAMPLE_FMT_FLT, int(std::lround(inputRate)), 0, nullptr) < 0)
        return nullptr;
    if (swr_init(context) < 0) {
        // No Resampler owns the context yet, so it is freed here.
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<Resampler>(new Resampler(context, inputRate));
}

Resampler::~Resampler() { swr_free(&context_); }

void Resampler::run(const float* samples, size_t count, size_t capacity, std::vector<float>& out) {
    out.clear();
    if (capacity == 0 || capacity > size_t(INT_MAX) || count > size_t(INT_MAX)) return;
    out.resize(capacity);
    auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
    const auto* inPtr = reinterpret_cast<const uint8_t*>(samples);
    // A null input makes swr_convert flush its tail as at end of stream.
    int made = swr_convert(context_, &outPtr, int(capacity), samples ? &inPtr : nullptr, int(count));
    // A negative result is an error and leaves `out` empty.
    out.resize(made > 0 ? size_t(made) : 0);
}

std::vector<float> Resampler::convert(const float* samples, size_t count, size_t capacity) {
    std::vector<float> out;
    convert(samples, count, capacity, out);
    return out;
}

void Resampler::convert(const float* samples, size_t count, size_t capacity, std::vector<float>& out) {
    // An empty chunk may come with a null pointer, which run() would take for the end of the
    // stream.
    if (count == 0) {
        out.clear();
        return;
    }
    run(samples, count, capacity, out);
}

std::vector<float> Resampler::drain(size_t capacity) {
    std::vector<float> out;
    run(nullptr, 0, capacity, out);
    return out;
}

} // namespace zelto::media
