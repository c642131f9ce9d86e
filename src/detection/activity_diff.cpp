#include "detection/activity_diff.h"

namespace zelto {

namespace ActivityDiff {

std::vector<DetectorEvent> events(const ActivitySnapshot& from, const ActivitySnapshot& to) {
    // std::map orders its keys by byte, which is code-point order for UTF-8.
    std::vector<DetectorEvent> out;
    for (auto& [key, activity] : from)
        if (!to.count(key)) out.push_back(DetectorEvent::audioStopped(activity.app));
    for (auto& [key, activity] : to) {
        auto old = from.find(key);
        if (old == from.end())
            out.push_back(DetectorEvent::audioStarted(activity));
        else if (!(old->second == activity))
            out.push_back(DetectorEvent::audioChanged(activity));
    }
    return out;
}

} // namespace ActivityDiff

} // namespace zelto
