/*
 * Overlays choices made here on the settings the session machine holds, and reports the result
 * through callbacks. A choice stays in the overlay until the parent sends back the same value.
 * Applications heard in two-way calls before the machine has settings wait in a set, which
 * setParentSettings works off.
 */
#include "controller/meeting_app_choices.h"

#include "detection/meeting_app_catalog.h"
#include "detection/meeting_app_list.h"
#include "platform/app_registry.h"

namespace zelto {

MeetingAppChoices::MeetingAppChoices(const MeetingSessionMachine& machine,
                                     std::shared_ptr<AppRegistry> registry)
    : machine_(machine), registry_(std::move(registry)) {}

void MeetingAppChoices::noteSeen(const DetectorEvent& event) {
    if (event.kind == DetectorEvent::Kind::audioStopped || !event.activity.twoWay) return;
    auto key = MeetingAppSettings::key(event.activity.app.bundleID);
    // Without settings, an earlier choice for this key could not be seen and might be overridden,
    // so the key waits.
    if (!machine_.appSettings) {
        seenEarly_.insert(key);
        return;
    }
    if (effective().chosen.count(key)) return;
    if (MeetingAppSettings::defaultSetting(key, MeetingAppCatalog::standard()) ==
        MeetingAppSetting::ask)
        choose(MeetingAppSetting::ask, key);
}

MeetingAppSettings MeetingAppChoices::effective() const {
    MeetingAppSettings settings = machine_.appSettings.value_or(MeetingAppSettings{});
    for (auto& [key, setting] : unconfirmed_) settings.chosen[key] = setting;
    return settings;
}

std::vector<MeetingAppRow> MeetingAppChoices::rows() const {
    if (!registry_) return {};
    return MeetingAppList::rows(effective(), MeetingAppCatalog::standard(), *registry_);
}

void MeetingAppChoices::setParentSettings(const std::map<std::string, MeetingAppSetting>& settings) {
    // Only an equal value confirms: with always chosen here, a parent's ask leaves the entry in
    // place, and it still wins below.
    std::erase_if(unconfirmed_, [&](const auto& entry) {
        auto it = settings.find(entry.first);
        return it != settings.end() && it->second == entry.second;
    });
    // Built from the incoming map, not effective(), because the machine may still hold the
    // previous settings until onSettings runs.
    MeetingAppSettings merged{settings};
    for (auto& [key, setting] : unconfirmed_) merged.chosen[key] = setting;
    if (onSettings) onSettings(merged);
    auto early = std::move(seenEarly_);
    seenEarly_.clear();
    for (auto& key : early) // a std::set: ascending order
        if (!effective().chosen.count(key) &&
            MeetingAppSettings::defaultSetting(key, MeetingAppCatalog::standard()) ==
                MeetingAppSetting::ask)
            choose(MeetingAppSetting::ask, key);
    if (onRows) onRows(rows());
}

void MeetingAppChoices::choose(MeetingAppSetting setting, const std::string& bundleID) {
    auto key = MeetingAppSettings::key(bundleID);
    unconfirmed_[key] = setting;
    // Before the machine has settings, the choice only waits in unconfirmed_; setParentSettings
    // merges it later.
    if (machine_.appSettings && onSettings) onSettings(effective());
    if (onChoice) onChoice(key, setting);
    if (onRows) onRows(rows());
}

void MeetingAppChoices::add(const std::filesystem::path& at) {
    if (!registry_) return;
    auto bundle = registry_->bundle(at.string());
    if (!bundle || !bundle->bundleID || bundle->bundleID->empty()) return;
    auto key = MeetingAppSettings::key(*bundle->bundleID);
    // An application already listed keeps its setting instead of being switched to always.
    for (auto& row : rows())
        if (row.bundleID == key) return;
    choose(MeetingAppSetting::always, *bundle->bundleID);
}

} // namespace zelto
