/*
 * Names displays and picks another application's main window from the window list.
 */
#include "platform/screens.h"

namespace zelto {

std::string displayID(const std::optional<std::string>& uuid, long long displayNumber) {
    if (uuid) return *uuid;
    return std::to_string(displayNumber);
}

std::optional<Rect> largestOrdinaryWindow(const std::vector<WindowInfo>& windows,
                                          const std::set<int>& pids, double firstScreenHeight) {
    std::optional<Rect> best;
    double bestArea = 0;
    for (const auto& w : windows) {
        if (w.layer != 0 || !pids.count(w.ownerPID) || !w.bounds) continue;
        double area = w.bounds->width * w.bounds->height;
        // The !best test lets a window of zero area win when there is nothing larger.
        if (!best || area > bestArea) {
            best = w.bounds;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    // With a first screen 900 high, y 100 and height 300 become y 900 - 400 = 500.
    return Rect{best->x, firstScreenHeight - best->maxY(), best->width, best->height};
}

} // namespace zelto
