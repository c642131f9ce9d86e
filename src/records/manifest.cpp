/*
 * Fills in a meeting's manifest when its capture ends and converts manifests to and from JSON.
 * Finalizing copies each track's measured result into the track, drops tracks without any audio
 * time and sets the status. Both conversions go through small checking helpers that throw a
 * ManifestFormatError naming the field, so a caller gets a whole manifest or an exception. The
 * record of the mix is the exception on reading: a bad one is dropped and the rest of the manifest
 * still loads.
 */
#include "records/manifest.h"

#include <cctype>
#include <cmath>

#include "support/text.h"

namespace zelto {

MeetingManifest::MeetingManifest(const Meeting& meeting, std::vector<Track> tracks)
    : meetingID(meeting.id), app(meeting.app), continuesMeetingID(meeting.continuesMeetingID),
      startedAt(meeting.startedAt), tracks(std::move(tracks)) {}

// Matches tracks to results by role. The list is rebuilt rather than erased from in place, so the
// surviving tracks keep their order.
void MeetingManifest::finalize(const std::map<TrackRole, FinishedTrack>& finished, double ended,
                               MeetingEndReason reason) {
    std::vector<Track> kept;
    for (Track& track : tracks) {
        auto it = finished.find(track.role);
        // A track without a result is left out of the manifest.
        if (it == finished.end()) continue;
        const auto& outcome = it->second.outcome;
        // Dropped time alone is enough to keep a track, since it records that audio was lost: 0 s
        // written with 2 s dropped stays, 0 and 0 goes.
        if (!(outcome.writtenSeconds > 0 || outcome.droppedSeconds > 0)) continue;
        track.startOffsetSeconds = it->second.startOffsetSeconds;
        track.durationSeconds = outcome.writtenSeconds;
        track.droppedSeconds = outcome.droppedSeconds;
        track.heardSound = it->second.heardSound;
        // The track is moved from here, so its fields must be set before this step; the old list
        // is replaced right after the loop.
        kept.push_back(std::move(track));
    }
    tracks = std::move(kept);
    endedAt = ended;
    endReason = reason;
    // Looks at all results, including those whose track was just dropped. If one track wrote 60 s
    // completely and a second wrote nothing and is not complete, only the first is listed but the
    // status is incomplete. With no results at all the status is complete.
    bool allComplete = true;
    for (const auto& [role, entry] : finished) allComplete = allComplete && entry.outcome.complete;
    status = allComplete ? Status::complete : Status::incomplete;
}

namespace {

[[noreturn]] void fail(const std::string& why) { throw ManifestFormatError("manifest: " + why); }

// JSON has no form for NaN or infinity, so these stop the encoding with the field's name instead
// of ending up in the file.
Json number(double value, const char* key) {
    if (!std::isfinite(value)) fail(std::string("not a finite number: ") + key);
    return value;
}

// Checked before formatting, because a non-finite time has no calendar date.
Json date(double seconds, const char* key) {
    if (!std::isfinite(seconds)) fail(std::string("not a finite date: ") + key);
    return iso8601(seconds);
}

// Only YYYY-MM-DDThh:mm:ssZ.
double parseDate(const Json& value, const char* key) {
    if (!value.is_string()) fail(std::string("not a date: ") + key);
    const std::string& text = value.get_ref<const std::string&>();
    // A 'd' stands for one digit; every other character must match itself. "2024-05-01T09:30:00Z"
    // fits, while fractional seconds or an offset such as "+00:00" fail on length already.
    static const char shape[] = "dddd-dd-ddTdd:dd:ddZ";
    // sizeof counts the terminating null, hence the 1 taken off: 20 characters. The loop runs only
    // if the length fits, so `shape` is not read past its end.
    bool ok = text.size() == sizeof shape - 1;
    for (size_t i = 0; ok && i < text.size(); ++i)
        ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == shape[i];
    // The shape says nothing about the values, so a text that fits can still be refused by the
    // parser; both cases end in the same error.
    auto parsed = ok ? parseIso8601(text) : std::nullopt;
    if (!parsed) fail(std::string("not a date: ") + key);
    return *parsed;
}

// Present and not null.
const Json* optionalField(const Json& object, const char* key) {
    // Because null counts as absent here, `required` refuses an explicit null with "missing", and
    // optional fields accept it as unset.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* value = optionalField(object, key);
    if (!value) fail(std::string("missing ") + key);
    return *value;
}

// The value is expected to be looked up already; `key` serves only for the message.
std::string string(const Json& value, const char* key) {
    if (!value.is_string()) fail(std::string("not a string: ") + key);
    return value.get<std::string>();
}

double real(const Json& value, const char* key) {
    if (!value.is_number()) fail(std::string("not a number: ") + key);
    return value.get<double>();
}

// Takes the enclosing object and not the value, since jsonInteger does the lookup. Callers run
// `required` first so that an absent field is reported as missing and not as a wrong type.
int integer(const Json& object, const char* key) {
    auto value = jsonInteger(object, key);
    // The range is checked before narrowing: 2147483647 passes, 2147483648 is refused instead of
    // wrapping.
    if (!value || *value < INT32_MIN || *value > INT32_MAX) fail(std::string("not an integer: ") + key);
    return int(*value);
}

bool boolean(const Json& value, const char* key) {
    if (!value.is_boolean()) fail(std::string("not a boolean: ") + key);
    return value.get<bool>();
}

// A value that is not a string and a string that names no enumerator fail alike. An enumerator
// that is renamed in its raw names therefore makes manifests with the old text unreadable.
template <typename E>
E enumeration(const Json& value, const char* key) {
    auto parsed = value.is_string() ? fromRaw<E>(value.get_ref<const std::string&>()) : std::nullopt;
    if (!parsed) fail(std::string("unknown value of ") + key);
    return *parsed;
}

// Returns its argument, so the check can wrap a lookup in a single expression. The reference
// points into the caller's JSON and nothing is copied.
const Json& object(const Json& value, const char* key) {
    if (!value.is_object()) fail(std::string("not an object: ") + key);
    return value;
}

const Json& array(const Json& value, const char* key) {
    if (!value.is_array()) fail(std::string("not an array: ") + key);
    return value;
}

// Unset offset, duration and microphone are left out, which decodeTrack reads back as unset. The
// other fields are written each time because decodeTrack requires them.
Json encodeTrack(const MeetingManifest::Track& t) {
    Json j = Json::object();
    j["role"] = rawValue(t.role);
    j["file"] = t.file;
    j["codec"] = t.codec;
    j["container"] = t.container;
    j["sampleRate"] = number(t.sampleRate, "sampleRate");
    j["channels"] = t.channels;
    if (t.startOffsetSeconds) j["startOffsetSeconds"] = number(*t.startOffsetSeconds, "startOffsetSeconds");
    if (t.durationSeconds) j["durationSeconds"] = number(*t.durationSeconds, "durationSeconds");
    j["droppedSeconds"] = number(t.droppedSeconds, "droppedSeconds");
    j["heardSound"] = t.heardSound;
    if (t.microphone)
        j["microphone"] = Json{{"uid", t.microphone->uid},
                               {"transport", rawValue(t.microphone->transport)},
                               {"confirmed", t.microphone->confirmed}};
    return j;
}

MeetingManifest::Track decodeTrack(const Json& j) {
    object(j, "tracks");
    MeetingManifest::Track t;
    t.role = enumeration<MeetingManifest::TrackRole>(required(j, "role"), "role");
    t.file = string(required(j, "file"), "file");
    t.codec = string(required(j, "codec"), "codec");
    t.container = string(required(j, "container"), "container");
    t.sampleRate = real(required(j, "sampleRate"), "sampleRate");
    // Run for its check alone; the value is read in the next step.
    required(j, "channels");
    t.channels = integer(j, "channels");
    if (auto* v = optionalField(j, "startOffsetSeconds")) t.startOffsetSeconds = real(*v, "startOffsetSeconds");
    if (auto* v = optionalField(j, "durationSeconds")) t.durationSeconds = real(*v, "durationSeconds");
    t.droppedSeconds = real(required(j, "droppedSeconds"), "droppedSeconds");
    t.heardSound = boolean(required(j, "heardSound"), "heardSound");
    // The microphone as a whole is optional, but once present it needs all three of its fields; a
    // partial one fails the manifest.
    if (auto* v = optionalField(j, "microphone")) {
        const Json& m = object(*v, "microphone");
        MicrophoneSelection selection;
        selection.uid = string(required(m, "uid"), "uid");
        selection.transport = enumeration<AudioDeviceInfo::Transport>(required(m, "transport"), "transport");
        selection.confirmed = boolean(required(m, "confirmed"), "confirmed");
        t.microphone = selection;
    }
    return t;
}

// A mix record that cannot be read is none: the mix is then made again.
std::optional<MeetingManifest::Mix> decodeMix(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    // Accepts a non-negative integer in either representation. 5 passes whether held as signed or
    // unsigned; -1, 5.0 and a string give nothing.
    auto unsignedField = [&](const char* key) -> std::optional<uint64_t> {
        auto it = j.find(key);
        if (it == j.end()) return std::nullopt;
        if (it->is_number_unsigned()) return it->get<uint64_t>();
        if (it->is_number_integer() && it->get<int64_t>() >= 0) return uint64_t(it->get<int64_t>());
        return std::nullopt;
    };
    auto device = unsignedField("device"), inode = unsignedField("inode");
    auto size = jsonInteger(j, "size"), changed = jsonInteger(j, "changedNanos");
    auto tracks = j.find("tracks");
    // One unusable field voids the whole record, since it is returned complete or not at all. An
    // empty track list is still valid.
    if (!device || !inode || !size || !changed || tracks == j.end() || !tracks->is_array()) return std::nullopt;
    // Positional initialization: the values must follow the member order of Mix. The track list
    // starts empty and is filled below.
    MeetingManifest::Mix mix{*device, *inode, *size, *changed, {}};
    for (const Json& file : *tracks) {
        if (!file.is_string()) return std::nullopt;
        mix.tracks.push_back(file.get<std::string>());
    }
    return mix;
}

} // namespace

// Starts from an empty object and adds optional parts only when they are set. Throws on the first
// number or date that is not finite, before anything is returned, so no partial JSON reaches the
// caller.
Json encodeManifest(const MeetingManifest& m) {
    Json j = Json::object();
    j["schemaVersion"] = m.schemaVersion;
    j["meetingID"] = m.meetingID;
    if (m.app)
        j["app"] = Json{{"bundleID", m.app->bundleID}, {"name", m.app->name}, {"kind", rawValue(m.app->kind)}};
    if (m.continuesMeetingID) j["continuesMeetingID"] = *m.continuesMeetingID;
    j["startedAt"] = date(m.startedAt, "startedAt");
    if (m.endedAt) j["endedAt"] = date(*m.endedAt, "endedAt");
    j["status"] = rawValue(m.status);
    if (m.endReason) j["endReason"] = rawValue(*m.endReason);
    // Starts as an array, so a manifest without tracks or events writes [] for them; null would be
    // refused as missing by decodeManifest.
    Json tracks = Json::array();
    for (const auto& t : m.tracks) tracks.push_back(encodeTrack(t));
    j["tracks"] = std::move(tracks);
    if (m.spanSeconds) j["spanSeconds"] = number(*m.spanSeconds, "spanSeconds");
    if (m.mix) {
        // The mix lists track files by name, apart from the full track entries above; this inner
        // list hides the outer one, which has been moved from by now.
        Json tracks = Json::array();
        for (const auto& file : m.mix->tracks) tracks.push_back(file);
        j["mix"] = Json{{"device", m.mix->device},
                        {"inode", m.mix->inode},
                        {"size", m.mix->size},
                        {"changedNanos", m.mix->changedNanos},
                        {"tracks", std::move(tracks)}};
    }
    Json events = Json::array();
    for (const auto& e : m.events) {
        Json event = {{"atSeconds", number(e.atSeconds, "atSeconds")}, {"kind", rawValue(e.kind)}};
        if (e.detail) event["detail"] = *e.detail;
        events.push_back(std::move(event));
    }
    j["events"] = std::move(events);
    return j;
}

// Reads into a fresh manifest and returns it only at the end, so an exception leaves the caller
// with nothing half-read. Keys it does not know are ignored, and are lost if the manifest is
// encoded again.
MeetingManifest decodeManifest(const Json& j) {
    object(j, "manifest");
    MeetingManifest m;
    required(j, "schemaVersion");
    m.schemaVersion = integer(j, "schemaVersion");
    m.meetingID = string(required(j, "meetingID"), "meetingID");
    if (auto* v = optionalField(j, "app")) {
        const Json& a = object(*v, "app");
        m.app = MeetingApp{string(required(a, "bundleID"), "bundleID"), string(required(a, "name"), "name"),
                           enumeration<MeetingApp::Kind>(required(a, "kind"), "kind")};
    }
    if (auto* v = optionalField(j, "continuesMeetingID")) m.continuesMeetingID = string(*v, "continuesMeetingID");
    m.startedAt = parseDate(required(j, "startedAt"), "startedAt");
    if (auto* v = optionalField(j, "endedAt")) m.endedAt = parseDate(*v, "endedAt");
    m.status = enumeration<MeetingManifest::Status>(required(j, "status"), "status");
    if (auto* v = optionalField(j, "endReason")) m.endReason = enumeration<MeetingEndReason>(*v, "endReason");
    // Iterating over the returned reference is fine here because it points into `j`, which
    // outlives the loop.
    for (const Json& t : array(required(j, "tracks"), "tracks")) {
        auto track = decodeTrack(t);
        // A capture writes one track per role; each entry is a decoder to open.
        for (const auto& other : m.tracks)
            if (other.role == track.role) fail("a second track of one role");
        m.tracks.push_back(std::move(track));
    }
    if (auto* v = optionalField(j, "spanSeconds")) m.spanSeconds = real(*v, "spanSeconds");
    // Does not throw: an unreadable record leaves `mix` unset, the same as an absent one.
    if (auto* v = optionalField(j, "mix")) m.mix = decodeMix(*v);
    // The array must be present even when nothing happened, and one malformed event refuses the
    // whole manifest.
    for (const Json& e : array(required(j, "events"), "events")) {
        object(e, "events");
        MeetingManifest::Event event;
        event.atSeconds = real(required(e, "atSeconds"), "atSeconds");
        event.kind = enumeration<MeetingManifest::Event::Kind>(required(e, "kind"), "kind");
        if (auto* v = optionalField(e, "detail")) event.detail = string(*v, "detail");
        m.events.push_back(std::move(event));
    }
    return m;
}

} // namespace zelto
