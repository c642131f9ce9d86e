#include "support/line_buffer.h"

#include "support/secret.h"

namespace zelto {

void LineBuffer::append(const char* data, size_t size) {
    // Drop what was taken before growing, once per append rather than per line.
    if (start_ > 0) {
        // Lines can carry key material: overwrite what was taken rather than leave it in memory.
        size_t held = buffer_.size();
        wipeMemory(buffer_.data(), start_);
        buffer_.erase(0, start_);
        wipeMemory(buffer_.data() + buffer_.size(), held - buffer_.size());
        scanned_ -= start_;
        start_ = 0;
    }
    buffer_.append(data, size);
}

std::optional<LineBuffer::Line> LineBuffer::next() {
    size_t pos = buffer_.find('\n', scanned_);
    if (pos == std::string::npos) {
        scanned_ = buffer_.size();
        if (scanned_ - start_ > maxLine_) {
            // Keep no more of an overlong line than the limit allows.
            dropping_ = true;
            wipeMemory(buffer_.data(), buffer_.size());
            buffer_.clear();
            start_ = scanned_ = 0;
        }
        return std::nullopt;
    }
    Line line;
    if (dropping_ || pos - start_ > maxLine_) {
        line.tooLong = true;
    } else {
        size_t end = pos;
        if (end > start_ && buffer_[end - 1] == '\r') --end;
        line.text.assign(buffer_, start_, end - start_);
    }
    dropping_ = false;
    start_ = scanned_ = pos + 1;
    return line;
}

std::optional<LineBuffer::Line> LineBuffer::finish() {
    Line line;
    if (dropping_ || buffer_.size() - start_ > maxLine_) {
        line.tooLong = true;
    } else {
        if (start_ == buffer_.size()) return std::nullopt;
        line.text.assign(buffer_, start_, std::string::npos);
        if (line.text.back() == '\r') line.text.pop_back();
    }
    wipeMemory(buffer_.data(), buffer_.size());
    buffer_.clear();
    start_ = scanned_ = 0;
    dropping_ = false;
    return line;
}

} // namespace zelto
