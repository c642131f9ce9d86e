// Reading what is on the pasteboard: file references, plain text and image
// data. The least a paste into an Ask field needs; the pasteboard service
// implements it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelto {

class PasteboardReading {
public:
    enum class ImageType { png, tiff };

    virtual ~PasteboardReading() = default;
    // Absolute paths of the file references on the board, in its order;
    // references that are not files (web addresses) are left out.
    virtual std::vector<std::string> filePaths() const = 0;
    virtual std::optional<std::string> plainText() const = 0;
    // The bytes of an image of that type, as put on the board.
    virtual std::optional<std::string> image(ImageType type) const = 0;
};

} // namespace zelto
