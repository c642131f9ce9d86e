// The general pasteboard: what copy and paste move between applications.
// A text may be promised instead of written: the provider runs only when an
// application asks for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/raw_enum.h"

namespace zelto {

struct PasteboardItem {
    enum class Kind { text, file, png, tiff };
    Kind kind = Kind::text;
    // The text of a text item; the path of a file, PNG or TIFF item.
    std::string text;
    bool operator==(const PasteboardItem&) const = default;
};

// Who asked for a promised text, as far as the system can tell.
enum class PromiseAsker { unknown, focusedApplication, otherApplication };

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Grows with every change of the contents.
    virtual int64_t changeCount() const = 0;
    virtual void clear() = 0;
    // One plain-text item whose text `provider` hands out on demand (on a
    // thread of the pasteboard's choosing), told each time who asks. `concealed` adds the empty
    // "org.nspasteboard.ConcealedType" entry that clipboard managers honour.
    // False when the pasteboard refused the item.
    virtual bool writePromisedText(std::function<std::string(PromiseAsker)> provider, bool concealed) = 0;
    virtual bool writeText(const std::string& text) = 0;
    // The items as a reader sees them (a promised text is asked for).
    virtual std::vector<PasteboardItem> items() = 0;
};

inline constexpr const char* kConcealedPasteboardType = "org.nspasteboard.ConcealedType";

} // namespace zelto

ZELTO_RAW_NAMES(zelto::PasteboardItem::Kind, "text", "file", "png", "tiff");
