// FFmpeg's error codes as std::error_code: codes that wrap an errno value
// become generic (POSIX) errors, the rest belong to the "FFmpeg" category.
#pragma once

#include <string>
#include <system_error>

namespace zelto::media {

const std::error_category& ffmpegCategory();
std::error_code ffmpegError(int averror);
[[noreturn]] void throwFfmpeg(int averror, const std::string& what);

// FFmpeg's own log goes to standard error, which is not ours to fill: keep it quiet.
void quietLibraryLog();

} // namespace zelto::media
