// The property values of audio objects and the listeners registered on them,
// as both audio hardware backends keep them. It has no lock of its own: the
// backend's lock guards it, so that a change and the listeners it fires are
// one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_hardware.h"

namespace zelto {

class AudioPropertyStore {
public:
    struct Value {
        bool isString = false;
        bool isList = false;
        std::vector<uint32_t> words;
        std::string text;
        bool operator==(const Value&) const = default;

        static Value scalar(uint32_t v) { return {false, false, {v}, {}}; }
        static Value list(std::vector<uint32_t> ids) { return {false, true, std::move(ids), {}}; }
        static Value string(std::string s) { return {true, false, {}, std::move(s)}; }
    };
    struct Key {
        AudioObjectID object;
        uint32_t selector;
        uint32_t scope;
        auto operator<=>(const Key&) const = default;
    };
    using Values = std::map<Key, Value>;

    // Reads of one value; null is a property the object does not have.
    static AudioStatus size(const Value* value, uint32_t& size);
    static AudioStatus data(const Value* value, uint32_t& size, void* data);
    static AudioStatus string(const Value* value, std::string& text);

    // The values kept here, for a backend that publishes them whole.
    const Values& values() const { return values_; }
    // The value at an address; a scope without a value of its own reads the
    // object's global scalar.
    const Value* find(AudioObjectID object, const AudioPropertyAddress& address) const;
    // Keeps `next` and returns what differs from before, removals included.
    std::set<Key> replace(Values next);

    // What differs between two pictures; `removed` decides whether a key
    // that went away counts.
    static std::set<Key> changes(const Values& before, const Values& after,
                                 const std::function<bool(const Key&)>& removed);

    AudioStatus addListener(bool objectExists, AudioObjectID object, const AudioPropertyAddress& address,
                            std::shared_ptr<Executor> queue, AudioListenerBlock block);
    AudioStatus removeListener(AudioObjectID object, const AudioPropertyAddress& address,
                               const std::shared_ptr<Executor>& queue, const AudioListenerBlock& block);
    size_t listenerCount() const { return listeners_.size(); }

    // Queues the listeners of each key (on the main element), one task for each.
    void fire(const std::set<Key>& keys) const;
    // The same, one task a queue for all its listeners that fire.
    void fireGrouped(const std::set<Key>& keys) const;
    // Queues the listeners registered on exactly this address.
    void notify(AudioObjectID object, const AudioPropertyAddress& address) const;

private:
    struct Registration {
        AudioObjectID object;
        AudioPropertyAddress address;
        std::shared_ptr<Executor> queue;
        AudioListenerBlock block;
        // Cleared on removal: a delivery already queued must not run any more.
        std::shared_ptr<std::atomic<bool>> live;
        bool hears(const Key& key) const {
            return object == key.object && address.selector == key.selector && address.scope == key.scope &&
                   address.element == audio::kElementMain;
        }
    };

    Values values_;
    std::vector<Registration> listeners_;
};

} // namespace zelto
