#include "host/stdin_reader.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/helper_command.h"
#include "support/line_buffer.h"
#include "support/secret.h"
#include "support/text.h"

namespace zelto {

StdinReader::StdinReader(int fd, OnCommand onCommand, OnEnd onEnd)
    : fd_(fd), onCommand_(std::move(onCommand)), onEnd_(std::move(onEnd)) {}

void StdinReader::run() {
    LineBuffer lines;
    char chunk[65536];
    auto handle = [&](LineBuffer::Line& line) {
        std::string clean = sanitizeUtf8(line.text);
        auto command = HelperCommand::parse(clean);
        // Lines may carry a ring's bind key: leave no copy of it behind.
        wipeMemory(clean.data(), clean.size());
        wipeMemory(line.text.data(), line.text.size());
        if (command) onCommand_(std::move(*command));
    };
    while (true) {
        busy_ = false;
        // Wait for input before taking it: until busy_ is set again the bytes
        // are still in the pipe, so quiet() can never miss a line being read.
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno == EINTR) continue;
        busy_ = true;
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // end of input or a read error
        lines.append(chunk, size_t(n));
        wipeMemory(chunk, size_t(n));
        while (auto line = lines.next()) handle(*line);
    }
    // A last line without a line feed still counts.
    if (auto last = lines.finish()) handle(*last);
    onEnd_();
    // Nothing more will come: what was read is posted by now.
    busy_ = false;
}

bool StdinReader::quiet() const {
    if (busy_) return false;
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) != 0) return true;
    return pending == 0;
}

} // namespace zelto
