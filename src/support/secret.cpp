/*
 * Overwrites key bytes before their buffer is reused or freed: both assignments and a growing
 * append go through clear, which hands the whole buffer to wipeMemory.
 */
#include "support/secret.h"

#include <openssl/crypto.h>

namespace zelto {

void wipeMemory(void* data, size_t size) {
    if (data && size) OPENSSL_cleanse(data, size);
}

Secret& Secret::operator=(const Secret& other) {
    // Without this test a self-assignment would wipe its own source.
    if (this != &other) {
        clear();
        bytes_ = other.bytes_;
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        // Copied, then wiped: moving a short string could leave its bytes in the source's inline
        // buffer.
        bytes_ = other.bytes_;
        other.clear();
    }
    return *this;
}

void Secret::clear() noexcept {
    // The whole buffer: a shorter value may have left bytes past its end.
    wipeMemory(bytes_.data(), bytes_.capacity());
    bytes_.clear();
}

void Secret::append(std::string_view bytes) {
    // Grown by hand, since the string's own reallocation would free the old buffer with the bytes
    // still in it.
    if (bytes_.size() + bytes.size() > bytes_.capacity()) {
        std::string grown;
        grown.reserve(bytes_.size() + bytes.size());
        grown = bytes_;
        clear();
        bytes_.swap(grown);
    }
    bytes_.append(bytes);
}

} // namespace zelto
