// The process taps, aggregate devices and IO procedures an audio IO backend
// has handed out, under ids of one counter. It has no lock of its own: the
// backend's lock guards it. `Proc` names its device in a member `device`.
#pragma once

#include <map>
#include <utility>

#include "platform/audio_io.h"

namespace zelto {

template <typename Tap, typename Proc>
class AudioIOTables {
public:
    AudioObjectID addTap(Tap tap) {
        AudioObjectID id = nextID_++;
        taps_[id] = std::move(tap);
        return id;
    }
    AudioStatus removeTap(AudioObjectID tap) { return taps_.erase(tap) ? audio::kNoError : audio::kBadObjectError; }
    bool hasTap(AudioObjectID tap) const { return taps_.count(tap) > 0; }
    const std::map<AudioObjectID, Tap>& taps() const { return taps_; }

    AudioObjectID addAggregate(AggregateDeviceDescription description) {
        AudioObjectID id = nextID_++;
        aggregates_[id] = std::move(description);
        return id;
    }
    bool isAggregate(AudioObjectID device) const { return aggregates_.count(device) > 0; }
    const std::map<AudioObjectID, AggregateDeviceDescription>& aggregates() const { return aggregates_; }
    // The device goes with its procedures, each stopped first.
    template <typename Stop>
    AudioStatus removeAggregate(AudioObjectID device, Stop&& stop) {
        if (!aggregates_.erase(device)) return audio::kBadObjectError;
        for (auto it = procs_.begin(); it != procs_.end();) {
            if (it->second.device != device) {
                ++it;
                continue;
            }
            stop(it->second);
            it = procs_.erase(it);
        }
        return audio::kNoError;
    }

    AudioIOProcID addProc(Proc proc) {
        AudioIOProcID id = nextID_++;
        procs_[id] = std::move(proc);
        return id;
    }
    // Null for an unknown procedure or one of another device.
    Proc* proc(AudioObjectID device, AudioIOProcID id) {
        auto it = procs_.find(id);
        return it == procs_.end() || it->second.device != device ? nullptr : &it->second;
    }
    template <typename Stop>
    AudioStatus removeProc(AudioObjectID device, AudioIOProcID id, Stop&& stop) {
        Proc* found = proc(device, id);
        if (!found) return audio::kBadObjectError;
        stop(*found);
        procs_.erase(id);
        return audio::kNoError;
    }
    std::map<AudioIOProcID, Proc>& procs() { return procs_; }
    const std::map<AudioIOProcID, Proc>& procs() const { return procs_; }

private:
    std::map<AudioObjectID, Tap> taps_;
    std::map<AudioObjectID, AggregateDeviceDescription> aggregates_;
    std::map<AudioIOProcID, Proc> procs_;
    AudioObjectID nextID_ = 0x10000000;
};

} // namespace zelto
