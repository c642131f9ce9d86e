// The pasteboard on an X desktop: the CLIPBOARD selection. Writing makes the
// helper the selection's owner; a promised text is produced only when an
// application converts the selection (the moment a paste asks for it) and
// handed out as UTF8_STRING, text/plain or STRING. A concealed text carries
// the clipboard managers' convention for secrets, the target
// x-kde-passwordManagerHint with the value "secret", so that they keep no
// copy. Reading asks the owner for its targets and takes files
// (text/uri-list), a PNG or TIFF image (kept in a private file) or text,
// none larger than a cap. A connection and a thread of its own answer the
// requests. Who asks for a promised text is told from the X server: a
// requestor window of the same client as the input focus window is the
// focused application's.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pasteboard.h"

namespace zelto {

class XcbLink;

namespace x11clipboard {
// The file paths of a text/uri-list (file: addresses only, percent-decoded).
std::vector<std::string> filePaths(const std::string& uriList);
} // namespace x11clipboard

class X11Pasteboard final : public Pasteboard {
public:
    // The most a read takes from another application: more fails the read.
    static constexpr size_t kDefaultReadLimit = size_t(64) << 20;

    // `imageFolder`: where read images are kept (created private on use).
    X11Pasteboard(std::string displayName, std::filesystem::path imageFolder, size_t readLimit = kDefaultReadLimit);
    ~X11Pasteboard() override;

    int64_t changeCount() const override;
    void clear() override;
    bool writePromisedText(std::function<std::string(PromiseAsker)> provider, bool concealed) override;
    bool writeText(const std::string& text) override;
    std::vector<PasteboardItem> items() override;

private:
    struct Contents {
        std::function<std::string(PromiseAsker)> provider;
        std::optional<std::string> text;
        bool concealed = false;
    };
    struct Reply {
        bool done = false;
        bool tooLarge = false;
        std::optional<std::string> data;
        std::string type;
    };

    std::shared_ptr<XcbLink> link();
    bool own(Contents contents);
    void run(std::shared_ptr<XcbLink> link, uint32_t window);
    void answer(const void* request);
    // The owned text; a promise is asked for when `asker` is given (each
    // conversion by another application), otherwise only when not yet made.
    std::optional<std::string> contentsText(std::optional<PromiseAsker> asker);
    PromiseAsker askerOf(uint32_t requestor);
    // Converts the selection to `target`; its data and type, or nothing.
    std::optional<std::pair<std::string, std::string>> convert(const std::string& target);
    std::optional<std::string> storeImage(const std::string& bytes, const char* extension);

    std::string displayName_;
    std::filesystem::path imageFolder_;
    size_t readLimit_;
    mutable std::mutex mu_;
    std::condition_variable replied_;
    std::shared_ptr<XcbLink> link_;
    uint32_t window_ = 0;
    std::thread thread_;
    bool stopping_ = false;
    int64_t changeCount_ = 0;
    std::optional<Contents> contents_;
    // The conversion under way (one at a time).
    std::mutex reading_;
    std::optional<Reply> reply_;
    bool incremental_ = false;
    // The window conversions are put on; a new one after a transfer was given up.
    uint32_t requestor_ = 0;
    bool abandoned_ = false;
};

} // namespace zelto
