// mix-meeting DIR: mixes a meeting directory (its manifest.json and track
// files) into meeting.mp4 the way the hand-off does. Prints the mixed
// duration in seconds.
#include <cstdio>

#include "capture/capture_error.h"
#include "capture/meeting_mixer.h"
#include "records/manifest_store.h"

using namespace zelto;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mix-meeting DIR\n");
        return 2;
    }
    try {
        auto manifest = ManifestStore::read(argv[1]);
        auto mixed = MeetingMixer::mix(manifest, argv[1]);
        std::printf("%.3f\n", mixed.durationSeconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mix-meeting: %s (%s)\n", logDescription(e).c_str(), e.what());
        return 1;
    }
}
