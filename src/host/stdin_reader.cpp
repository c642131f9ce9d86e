#include "host/stdin_reader.h"

#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <istream>
#include <streambuf>

#include "protocol/helper_command.h"
#include "support/json.h"
#include "support/log.h"
#include "support/secret.h"
#include "support/text.h"

namespace zelto {

namespace {
// Pieces of an unfinished line grow to this size before another starts.
constexpr size_t kPiece = 1 << 20;
// After a line this long, freed memory goes back to the system.
constexpr size_t kLargeLine = 1 << 20;

void wipe(std::string& bytes) { wipeMemory(bytes.data(), bytes.size()); }

std::string_view withoutCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}
} // namespace

StdinReader::StdinReader(int fd, OnCommand onCommand, OnEnd onEnd, size_t maxLine)
    : fd_(fd), onCommand_(std::move(onCommand)), onEnd_(std::move(onEnd)), maxLine_(maxLine) {}

void StdinReader::run() {
    // Room after what a read fills, for the parser to read past a line.
    char chunk[65536 + HelperCommandParser::padding] = {};
    while (true) {
        busy_ = false;
        // Wait for input before taking it: until busy_ is set again the bytes
        // are still in the pipe, so quiet() can never miss a line being read.
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno == EINTR) continue;
        busy_ = true;
        ssize_t n = ::read(fd_, chunk, sizeof chunk - HelperCommandParser::padding);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // end of input or a read error
        take({chunk, size_t(n)});
        // Lines may carry a ring's bind key: leave no copy of it behind.
        wipeMemory(chunk, size_t(n));
    }
    // A last line without a line feed still counts.
    if (pendingSize_ > 0 || skipping_) lineEnds({});
    onEnd_();
    // Nothing more will come: what was read is posted by now.
    busy_ = false;
}

void StdinReader::take(std::string_view bytes) {
    for (size_t lf; (lf = bytes.find('\n')) != std::string_view::npos;) {
        lineEnds(bytes.substr(0, lf));
        bytes.remove_prefix(lf + 1);
    }
    if (bytes.empty() || skipping_) return;
    if (pendingSize_ + bytes.size() > maxLine_) {
        // Skipped as it streams in: nothing more of it is kept.
        dropPending();
        skipping_ = true;
        return;
    }
    keep(bytes);
}

void StdinReader::keep(std::string_view bytes) {
    pendingSize_ += bytes.size();
    while (!bytes.empty()) {
        // A piece ends where a character starts (up to three bytes past its
        // size), so each piece can be checked for UTF-8 on its own.
        size_t n = 0;
        if (!pending_.empty()) {
            const std::string& last = pending_.back();
            if (last.size() < kPiece)
                n = std::min(bytes.size(), kPiece - last.size());
            else
                while (n < bytes.size() && last.size() + n < kPiece + 3 && (uint8_t(bytes[n]) & 0xC0) == 0x80) ++n;
        }
        if (n == 0) {
            pending_.emplace_back();
            n = std::min(bytes.size(), kPiece);
        }
        std::string& piece = pending_.back();
        if (const size_t need = piece.size() + n; piece.capacity() < need) {
            // Grow by hand: a doubling string would leave the old copy behind unwiped.
            std::string larger;
            // Room for the parser to read past the line, too.
            larger.reserve((need > kPiece / 2 ? kPiece + 3 : std::bit_ceil(need)) + HelperCommandParser::padding);
            larger.append(piece);
            wipe(piece);
            piece.swap(larger);
        }
        piece.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

void StdinReader::lineEnds(std::string_view tail) {
    if (skipping_ || pendingSize_ + tail.size() > maxLine_) {
        dropPending();
        skipping_ = false;
        logError("input", "skipped an input line longer than " + std::to_string(maxLine_) + " bytes");
        return;
    }
    if (pending_.empty()) {
        // The whole line is in this read: no copy at all.
        handle(withoutCR(tail), true);
        return;
    }
    keep(tail);
    if (!pending_.empty() && pending_.back().ends_with('\r')) pending_.back().pop_back();
    const size_t size = pendingSize_;
    if (pending_.size() == 1) {
        const std::string& line = pending_.front();
        handle(line, line.capacity() - line.size() >= HelperCommandParser::padding);
    } else {
        handlePieces();
    }
    dropPending();
    if (size >= kLargeLine) ::malloc_trim(0);
}

void StdinReader::handle(std::string_view line, bool padded) {
    // Invalid UTF-8 becomes U+FFFD; valid text (nearly always) is parsed as it is.
    auto command = parser_.parse(line, padded, true);
    if (command) onCommand_(std::move(*command));
}

namespace {
// Hands the pieces of a line to the parser in turn and lets go of each once
// read: a long line is not held beside what is made of it.
class PieceReader : public std::streambuf {
public:
    explicit PieceReader(std::vector<std::string>& pieces) : pieces_(pieces) {}

protected:
    int_type underflow() override {
        if (next_ > 0) release(pieces_[next_ - 1]);
        if (next_ == pieces_.size()) return traits_type::eof();
        std::string& piece = pieces_[next_++];
        setg(piece.data(), piece.data(), piece.data() + piece.size());
        return traits_type::to_int_type(piece.front());
    }

private:
    static void release(std::string& piece) {
        wipe(piece);
        std::string().swap(piece);
    }
    std::vector<std::string>& pieces_;
    size_t next_ = 0;
};
} // namespace

void StdinReader::handlePieces() {
    for (const auto& piece : pending_) {
        if (piece.find('\0') != std::string::npos) return; // no JSON text holds a raw NUL
        if (!isValidUtf8(piece)) {
            // Rare enough to take the plain way, with its copies.
            std::string line;
            line.reserve(pendingSize_);
            for (auto& p : pending_) line += p;
            handle(line, false);
            wipe(line);
            return;
        }
    }
    PieceReader pieces(pending_);
    std::istream in(&pieces);
    auto json = parseJson(in);
    if (!json) return;
    auto command = HelperCommand::fromJson(std::move(*json));
    if (command) onCommand_(std::move(*command));
}

void StdinReader::dropPending() {
    for (auto& piece : pending_) wipe(piece);
    pending_.clear();
    pending_.shrink_to_fit();
    pendingSize_ = 0;
}

bool StdinReader::quiet() const {
    if (busy_) return false;
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) != 0) return true;
    return pending == 0;
}

} // namespace zelto
