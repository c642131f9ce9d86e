#include "host/stdin_reader.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "protocol/helper_command.h"
#include "support/secret.h"
#include "support/text.h"

namespace zelto {

StdinReader::StdinReader(int fd, OnCommand onCommand, OnEnd onEnd)
    : fd_(fd), onCommand_(std::move(onCommand)), onEnd_(std::move(onEnd)) {}

std::vector<std::string> StdinReader::takeLines(std::string& buffer) {
    std::vector<std::string> lines;
    size_t start = 0, pos;
    while ((pos = buffer.find('\n', start)) != std::string::npos) {
        size_t end = pos;
        if (end > start && buffer[end - 1] == '\r') --end;
        lines.push_back(buffer.substr(start, end - start));
        start = pos + 1;
    }
    size_t held = buffer.size();
    buffer.erase(0, start);
    // Lines may carry a ring's bind key: leave none of it behind in the buffer.
    wipeMemory(buffer.data() + buffer.size(), held - buffer.size());
    return lines;
}

void StdinReader::run() {
    std::string buffer;
    char chunk[65536];
    auto handle = [&](std::string& raw) {
        std::string clean = sanitizeUtf8(raw);
        auto command = HelperCommand::parse(clean);
        wipeMemory(clean.data(), clean.size());
        wipeMemory(raw.data(), raw.size());
        if (command) onCommand_(std::move(*command));
    };
    while (true) {
        busy_ = false;
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        busy_ = true;
        if (n <= 0) break; // end of input or a read error
        buffer.append(chunk, size_t(n));
        wipeMemory(chunk, size_t(n));
        for (auto& line : takeLines(buffer)) handle(line);
    }
    // A last line without a line feed still counts.
    if (!buffer.empty()) {
        if (buffer.back() == '\r') buffer.pop_back();
        handle(buffer);
    }
    onEnd_();
}

bool StdinReader::quiet() const {
    if (busy_) return false;
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) != 0) return true;
    return pending == 0;
}

} // namespace zelto
