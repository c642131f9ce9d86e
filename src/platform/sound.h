// Playing a short sound file through the computer's output (the audio
// check's test sound). Playing starts and returns at once; nobody waits for
// the end of the sound.
#pragma once

#include <string>

namespace zelto {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Starts playing `path` at `volume` (0...1); false when it cannot start.
    virtual bool play(const std::string& path, double volume) = 0;
};

} // namespace zelto
