// WAV files (simulated signals, encode-track): a header never makes the
// reader allocate more than the file could hold, and what it accepts has a
// format the rest of the code can use.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = ::memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        auto n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    if (auto reader = zelto::WavReader::open(fd)) {
        const auto& format = reader->format();
        if (format.channels < 1 || format.channels > 32 || !(format.sampleRate >= 1000)) std::abort();
        std::vector<float> block;
        size_t frames = 0;
        while (size_t n = reader->read(block, 4096)) {
            if (block.size() != n * size_t(format.channels)) std::abort();
            frames += n;
        }
        if (frames * size_t(format.channels) * 2 > size) std::abort(); // more samples than bytes
    }
    ::close(fd);
    return 0;
}
