// One file attached to an Ask question.
#pragma once

#include <string>

namespace zelto {

struct AskFile {
    // Random, made with the attachment (upper-case UUID text).
    std::string id;
    // The last path component, shown in the attachment strip.
    std::string name;
    // Absolute path sent to the parent.
    std::string path;
    // A temporary copy made by the helper (a pasted image), deleted when dropped.
    bool pasted = false;
    // Shown as a picture: the path's extension, lowercased, names an image type.
    bool isImage() const;
    bool operator==(const AskFile&) const = default;
};

} // namespace zelto
