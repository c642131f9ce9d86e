// The simulated world: named sections of state that the scenario file and
// the control channel's `set` change, and that `world` reports. Each
// simulated backend registers its sections. Trace lines report platform
// effects (keys sent, sounds played, panels shown...) to the control client.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace zelto {

class SimWorld {
public:
    SimWorld();
    ~SimWorld();
    SimWorld(const SimWorld&) = delete;
    SimWorld& operator=(const SimWorld&) = delete;
    // How many worlds live in this process (none on the real platform).
    static int live();

    // Returns an error text to refuse the value (nothing changes then).
    using Setter = std::function<std::optional<std::string>(const Json& value)>;
    using Getter = std::function<Json()>;
    // A control operation: request in, reply fields out (or an error text).
    struct OpResult {
        Json fields = Json::object();
        std::optional<std::string> error;
    };
    using Operation = std::function<OpResult(const Json& request)>;

    // Sections are applied in registration order, whatever order `set` lists them in.
    void addSection(const std::string& name, Getter get, Setter set);
    // Extra control operations (beyond sync, advance, now, world, set).
    void addOperation(const std::string& op, Operation operation);

    // Applies each known section of `sections`; unknown keys are an error.
    // Must run on the main queue.
    std::optional<std::string> apply(const Json& sections);
    Json dump() const;
    bool hasOperation(const std::string& op) const;
    OpResult runOperation(const std::string& op, const Json& request) const;

    // Sends {"op":"trace", "event": event, ...fields} to the control client.
    void trace(const std::string& event, Json fields = Json::object());
    void setTraceSink(std::function<void(const Json&)> sink);
    // Every trace line so far (tests read it).
    std::vector<Json> traces() const;

private:
    struct Section {
        std::string name;
        Getter get;
        Setter set;
    };
    mutable std::mutex mu_;
    std::vector<Section> sections_;
    std::map<std::string, Operation> operations_;
    std::function<void(const Json&)> traceSink_;
    std::vector<Json> traces_;
};

} // namespace zelto
