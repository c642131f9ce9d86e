/*
 * Keeps a registry of named state sections and control operations, and a bounded history of trace
 * lines. Callers register getters, setters and operations first; `apply`, `dump` and
 * `runOperation` then look them up by name. One mutex guards the tables, and callbacks run on
 * copies taken under it, after it is released. That matters because a callback may well call
 * `trace`, which takes the same non-recursive mutex.
 */
#include "platform/sim/sim_world.h"

#include <atomic>

namespace zelto {

namespace {
std::atomic<int> gLiveWorlds{0};
}

SimWorld::SimWorld() { ++gLiveWorlds; }
SimWorld::~SimWorld() { --gLiveWorlds; }
int SimWorld::live() { return gLiveWorlds.load(); }

namespace {
constexpr size_t kTraceHistory = 10000;
}

void SimWorld::addSection(const std::string& name, Getter get, Setter set) {
    std::lock_guard lock(mu_);
    sections_.push_back({name, std::move(get), std::move(set)});
}

// A second registration under the same name replaces the first.
void SimWorld::addOperation(const std::string& op, Operation operation) {
    std::lock_guard lock(mu_);
    operations_[op] = std::move(operation);
}

std::optional<std::string> SimWorld::apply(const Json& sections) {
    if (!sections.is_object()) return "sections must be an object";
    std::vector<Section> known;
    {
        std::lock_guard lock(mu_);
        known = sections_;
    }
    // Check every name before setting anything, so one unknown key refuses the whole request.
    for (auto it = sections.begin(); it != sections.end(); ++it) {
        bool found = false;
        for (auto& s : known) found = found || s.name == it.key();
        if (!found) return "unknown section: " + it.key();
    }
    // The first failure ends the loop; sections set before it keep their new values. A setter that
    // throws is reported like one that returns an error.
    for (auto& s : known) {
        auto it = sections.find(s.name);
        if (it == sections.end()) continue;
        try {
            if (auto error = s.set(*it)) return s.name + ": " + *error;
        } catch (const std::exception& e) {
            return s.name + ": " + e.what();
        }
    }
    return std::nullopt;
}

Json SimWorld::dump() const {
    std::vector<Section> known;
    {
        std::lock_guard lock(mu_);
        known = sections_;
    }
    Json out = Json::object();
    for (auto& s : known) out[s.name] = s.get();
    return out;
}

bool SimWorld::hasOperation(const std::string& op) const {
    std::lock_guard lock(mu_);
    return operations_.count(op) > 0;
}

SimWorld::OpResult SimWorld::runOperation(const std::string& op, const Json& request) const {
    Operation operation;
    {
        std::lock_guard lock(mu_);
        auto it = operations_.find(op);
        if (it == operations_.end()) return {Json::object(), "unknown op: " + op};
        operation = it->second;
    }
    try {
        return operation(request);
    } catch (const std::exception& e) {
        return {Json::object(), std::string(e.what())};
    }
}

void SimWorld::trace(const std::string& event, Json fields) {
    if (!fields.is_object()) fields = Json::object();
    // Written after the caller's fields, so these two keys win over fields of the same name.
    fields["op"] = "trace";
    fields["event"] = event;
    std::function<void(const Json&)> sink;
    {
        std::lock_guard lock(mu_);
        // At 10000 lines the oldest one makes room for the new one.
        if (traces_.size() >= kTraceHistory) traces_.erase(traces_.begin());
        traces_.push_back(fields);
        sink = traceSink_;
    }
    if (sink) sink(fields);
}

void SimWorld::setTraceSink(std::function<void(const Json&)> sink) {
    std::lock_guard lock(mu_);
    traceSink_ = std::move(sink);
}

std::vector<Json> SimWorld::traces() const {
    std::lock_guard lock(mu_);
    return traces_;
}

} // namespace zelto
