// Bytes that must not outlive their use: key material is overwritten when the
// holder is destroyed, reassigned or moved from, and never printed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto {

// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void wipeMemory(void* data, size_t size);

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view bytes) : bytes_(bytes) {}
    Secret(const Secret& other) : bytes_(other.bytes_) {}
    Secret(Secret&& other) noexcept : bytes_(other.bytes_) { other.clear(); }
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { clear(); }

    // Empties the value after overwriting every byte it held.
    void clear() noexcept;
    // Appends to the value; a reallocation wipes the old buffer first.
    void append(std::string_view bytes);

    std::string_view view() const { return bytes_; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    bool operator==(const Secret& other) const { return bytes_ == other.bytes_; }

private:
    std::string bytes_;
};

} // namespace zelto
