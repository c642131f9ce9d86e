// Splits a byte stream into lines as it arrives. The search for the line
// feed resumes where the last one stopped, so a line costs time in
// proportion to its length however many reads it takes to arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelto {

class LineBuffer {
public:
    struct Line {
        std::string text; // without the LF and a CR before it
        bool tooLong = false; // longer than the limit: text is empty, the bytes are dropped
    };

    explicit LineBuffer(size_t maxLine = SIZE_MAX) : maxLine_(maxLine) {}

    void append(const char* data, size_t size);
    // The next whole line, if one has arrived.
    std::optional<Line> next();
    // At the end of input: an unfinished last line (a CR at its end dropped),
    // if there is one.
    std::optional<Line> finish();

private:
    std::string buffer_;
    size_t start_ = 0;   // where the next line begins
    size_t scanned_ = 0; // buffer_[start_, scanned_) holds no line feed
    size_t maxLine_;
    bool dropping_ = false; // inside a line that ran over the limit
};

} // namespace zelto
