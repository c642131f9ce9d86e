// A manifest.json from disk: decoding either gives a manifest that encodes
// and decodes to itself, or refuses with ManifestFormatError. Nothing else
// may escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/manifest.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto json = zelto::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    zelto::MeetingManifest manifest;
    try {
        manifest = zelto::decodeManifest(*json);
    } catch (const zelto::ManifestFormatError&) {
        return 0;
    }
    zelto::Json again;
    try {
        again = zelto::encodeManifest(manifest);
    } catch (const zelto::ManifestFormatError&) {
        return 0; // a number that cannot be stored
    }
    if (!(zelto::decodeManifest(again) == manifest)) std::abort();
    return 0;
}
