// Mono float resampling with libswresample. The filter state carries over
// from one call to the next, so a stream cut into chunks resamples as a whole.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

struct SwrContext;

namespace zelto::media {

class Resampler {
public:
    // Nothing when either rate is unusable.
    static std::unique_ptr<Resampler> make(double inputRate, double outputRate);
    ~Resampler();

    // At most `capacity` output frames; any further output waits inside for the next call.
    std::vector<float> convert(const float* samples, size_t count, size_t capacity);
    // The same into `out` (its contents replaced), reusing its storage.
    void convert(const float* samples, size_t count, size_t capacity, std::vector<float>& out);
    // End of stream: what the filter still holds, at most `capacity` frames.
    std::vector<float> drain(size_t capacity);

    double inputRate() const { return inputRate_; }

private:
    Resampler(SwrContext* context, double inputRate) : context_(context), inputRate_(inputRate) {}
    void run(const float* samples, size_t count, size_t capacity, std::vector<float>& out);
    SwrContext* context_;
    double inputRate_;
};

} // namespace zelto::media
