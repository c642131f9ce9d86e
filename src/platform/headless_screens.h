// The screens when no display answers: one 1440 x 900 screen under a 25-point
// menu bar, and no windows of other applications. The panels keep their
// frames on it (in memory) until a display shows them.
#pragma once

#include "platform/screens.h"

namespace zelto {

class HeadlessScreens final : public ScreenService {
public:
    std::vector<ScreenInfo> screens() const override {
        const Rect frame{0, 0, 1440, 900};
        return {{displayID("6D2E3F1A-5B4C-4D3E-8F2A-1B0C9D8E7F6A", 1), {0, 0, 1440, 875}, true, frame}};
    }
    std::optional<Rect> callWindowFrame(const std::string&) const override { return std::nullopt; }
};

} // namespace zelto
