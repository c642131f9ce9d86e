/*
 * Turns FFmpeg's integer results into std::error_code and exceptions, and silences the library's
 * log once per process.
 */
#include "capture/media/ffmpeg_error.h"

#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace zelto::media {

namespace {
class FfmpegCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "FFmpeg"; }
    std::string message(int code) const override {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, text, sizeof text);
        return text;
    }
};
} // namespace

const std::error_category& ffmpegCategory() {
    // Error categories compare by address, so all codes must share this one instance.
    static const FfmpegCategory category;
    return category;
}

std::error_code ffmpegError(int averror) {
    // AVERROR(e) is -e for errno values; FFmpeg's own codes are tags far below that.
    if (averror < 0 && averror > -4096) return {-averror, std::generic_category()};
    // The code keeps its negative value, as av_strerror expects it. By contrast, AVERROR(EINVAL)
    // has become a generic EINVAL above.
    return {averror, ffmpegCategory()};
}

void throwFfmpeg(int averror, const std::string& what) { throw std::system_error(ffmpegError(averror), what); }

void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace zelto::media
