/*
 * Answers permission queries from a table that starts as granted and that the world's
 * "permissions" section can change. A request for an undecided permission settles it from a second
 * table of prepared answers and stores the result. Both tables are guarded by one mutex, which is
 * released before the world or the executor is called. Install must run first if prompts are to be
 * traced.
 */
#include "platform/sim/sim_permissions.h"

#include "platform/sim/sim_world.h"

namespace zelto {

SimPermissions::SimPermissions(Executor& main) : main_(main) {
    for (auto p : {Permission::microphone, Permission::accessibility, Permission::inputMonitoring,
                   Permission::location})
        states_[p] = PermissionStatus::granted;
}

PermissionStatus SimPermissions::status(Permission which) const {
    std::lock_guard lock(mu_);
    // Throws std::out_of_range for a permission with no entry; the constructor fills in the four
    // it lists.
    return states_.at(which);
}

void SimPermissions::request(Permission which, std::function<void(PermissionStatus)> completion) {
    PermissionStatus result;
    bool prompted = false;
    {
        std::lock_guard lock(mu_);
        // Only an undecided state prompts. With microphone undecided and its answer granted, the
        // first request stores granted and traces a prompt; a second one returns granted without a
        // trace.
        if (states_[which] == PermissionStatus::notDetermined) {
            auto it = answers_.find(which);
            states_[which] = it == answers_.end() ? PermissionStatus::denied : it->second;
            prompted = true;
        }
        result = states_[which];
    }
    if (prompted && world_)
        world_->trace("permissionPrompt", {{"which", rawValue(which)}, {"answer", rawValue(result)}});
    // The completion goes through the executor and is not called here, so it never runs under the
    // lock.
    main_.post([completion = std::move(completion), result] { completion(result); });
}

void SimPermissions::install(SimWorld& world) {
    world_ = &world;
    world.addSection(
        "permissions",
        [this] {
            std::lock_guard lock(mu_);
            Json out = Json::object();
            for (auto& [k, v] : states_) out[rawValue(k)] = rawValue(v);
            if (!answers_.empty()) {
                Json answers = Json::object();
                for (auto& [k, v] : answers_) answers[rawValue(k)] = rawValue(v);
                out["answers"] = answers;
            }
            return out;
        },
        [this](const Json& value) -> std::optional<std::string> {
            if (!value.is_object()) return "must be an object";
            // Parsed into local maps first, so an error in a late key leaves both tables
            // unchanged.
            std::map<Permission, PermissionStatus> states, answers;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (it.key() == "answers") {
                    if (!it->is_object()) return "answers must be an object";
                    for (auto a = it->begin(); a != it->end(); ++a) {
                        auto p = fromRaw<Permission>(a.key());
                        auto s = a->is_string() ? fromRaw<PermissionStatus>(a->get<std::string>())
                                                : std::nullopt;
                        if (!p || !s) return "bad answer for " + a.key();
                        answers[*p] = *s;
                    }
                    continue;
                }
                auto p = fromRaw<Permission>(it.key());
                if (!p) return "unknown permission " + it.key();
                auto s = it->is_string() ? fromRaw<PermissionStatus>(it->get<std::string>())
                                         : std::nullopt;
                if (!s) return "bad state for " + it.key();
                states[*p] = *s;
            }
            std::lock_guard lock(mu_);
            for (auto& [k, v] : states) states_[k] = v; // merges key by key
            for (auto& [k, v] : answers) answers_[k] = v;
            return std::nullopt;
        });
}

} // namespace zelto
