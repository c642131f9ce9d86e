/*
 * Answers property reads from a map of values keyed by object, selector and scope, and tells
 * registered listeners about changes. A read goes through find, whose result, null included, size,
 * data and string turn into a status. New state enters through replace, which posts nothing
 * itself: it returns the changed keys, in the form fire and fireGrouped take. Listener blocks run
 * only from tasks posted to their queues. Nothing here takes a lock.
 */
#include "platform/audio_property_store.h"

#include <algorithm>
#include <cstring>

#include "runtime/runtime.h"

namespace zelto {

AudioStatus AudioPropertyStore::size(const Value* value, uint32_t& size) {
    if (!value) return audio::kUnknownPropertyError;
    if (value->isString) return audio::kIllegalOperationError;
    size = static_cast<uint32_t>(value->words.size() * sizeof(uint32_t));
    return audio::kNoError;
}

// A list is cut to the whole entries that fit: three words read into 10 bytes give two, and size
// becomes 8. A scalar that does not fit fails with size unchanged.
AudioStatus AudioPropertyStore::data(const Value* value, uint32_t& size, void* data) {
    if (!value) return audio::kUnknownPropertyError;
    if (value->isString) return audio::kIllegalOperationError;
    size_t count = value->words.size();
    if (value->isList)
        count = std::min<size_t>(count, size / sizeof(uint32_t));
    else if (size < count * sizeof(uint32_t))
        return audio::kBadPropertySizeError;
    // An empty list may come with a null buffer, which memcpy does not allow even for zero bytes.
    if (count > 0) std::memcpy(data, value->words.data(), count * sizeof(uint32_t));
    size = static_cast<uint32_t>(count * sizeof(uint32_t));
    return audio::kNoError;
}

AudioStatus AudioPropertyStore::string(const Value* value, std::string& text) {
    if (!value) return audio::kUnknownPropertyError;
    if (!value->isString) return audio::kIllegalOperationError;
    text = value->text;
    return audio::kNoError;
}

// The pointer leads into values_, so it must not be kept across a replace.
const AudioPropertyStore::Value* AudioPropertyStore::find(AudioObjectID object,
                                                          const AudioPropertyAddress& address) const {
    if (address.element != audio::kElementMain) return nullptr;
    if (auto it = values_.find({object, address.selector, address.scope}); it != values_.end()) return &it->second;
    // A scalar stored under the global scope also answers for other scopes. A list does not, so a
    // scope without its own list stays unknown.
    if (address.scope == audio::kScopeGlobal) return nullptr;
    auto it = values_.find({object, address.selector, audio::kScopeGlobal});
    return it == values_.end() || it->second.isList ? nullptr : &it->second;
}

std::set<AudioPropertyStore::Key> AudioPropertyStore::replace(Values next) {
    // Compared before the move, which discards the old values.
    auto changed = changes(values_, next, [](const Key&) { return true; });
    values_ = std::move(next);
    return changed;
}

// New and differing keys always count; a vanished key counts only if `removed` accepts it.
std::set<AudioPropertyStore::Key> AudioPropertyStore::changes(const Values& before, const Values& after,
                                                              const std::function<bool(const Key&)>& removed) {
    std::set<Key> changed;
    for (auto& [key, value] : after)
        if (auto it = before.find(key); it == before.end() || !(it->second == value)) changed.insert(key);
    for (auto& [key, value] : before)
        if (!after.count(key) && removed(key)) changed.insert(key);
    return changed;
}

AudioStatus AudioPropertyStore::addListener(bool objectExists, AudioObjectID object,
                                            const AudioPropertyAddress& address, std::shared_ptr<Executor> queue,
                                            AudioListenerBlock block) {
    if (!queue || !block) return audio::kIllegalOperationError;
    if (!objectExists) return audio::kBadObjectError;
    // Duplicates are kept: a block registered twice is called twice, and each removal ends one
    // registration.
    listeners_.push_back(
        {object, address, std::move(queue), std::move(block), std::make_shared<std::atomic<bool>>(true)});
    return audio::kNoError;
}

AudioStatus AudioPropertyStore::removeListener(AudioObjectID object, const AudioPropertyAddress& address,
                                               const std::shared_ptr<Executor>& queue,
                                               const AudioListenerBlock& block) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Registration& r) {
        return r.object == object && r.address == address && r.queue.get() == queue.get() && r.block == block;
    });
    if (it == listeners_.end()) return audio::kIllegalOperationError;
    // Tasks already posted share this flag, so those that have not yet checked it skip the block.
    // A call under way is not waited for.
    it->live->store(false);
    listeners_.erase(it);
    return audio::kNoError;
}

void AudioPropertyStore::fire(const std::set<Key>& keys) const {
    for (auto& key : keys)
        for (auto& r : listeners_) {
            if (!r.hears(key)) continue;
            r.queue->post([live = r.live, block = r.block, object = key.object, address = r.address] {
                if (live->load()) (*block)(object, {address});
            });
        }
}

// Posts one task per queue: two keys heard by three listeners of one queue make one task with six
// calls, where fire posts six.
void AudioPropertyStore::fireGrouped(const std::set<Key>& keys) const {
    struct Call {
        std::shared_ptr<std::atomic<bool>> live;
        AudioListenerBlock block;
        AudioObjectID object;
        AudioPropertyAddress address;
    };
    std::map<Executor*, std::pair<std::shared_ptr<Executor>, std::vector<Call>>> calls;
    for (auto& key : keys)
        for (auto& r : listeners_) {
            if (!r.hears(key)) continue;
            auto& [queue, list] = calls[r.queue.get()];
            queue = r.queue;
            list.push_back({r.live, r.block, key.object, r.address});
        }
    for (auto& [raw, entry] : calls)
        entry.first->post([list = std::move(entry.second)] {
            for (auto& c : list)
                if (c.live->load()) (*c.block)(c.object, {c.address});
        });
}

void AudioPropertyStore::notify(AudioObjectID object, const AudioPropertyAddress& address) const {
    for (auto& r : listeners_) {
        // Takes the exact address only and does not look at the stored values.
        if (r.object != object || !(r.address == address)) continue;
        r.queue->post([live = r.live, block = r.block, object, address] {
            if (live->load()) (*block)(object, {address});
        });
    }
}

} // namespace zelto
