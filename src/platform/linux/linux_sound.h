// The audio check's test sound through the sound server: a WAV file plays
// as it is; a sound this platform has no file for (the other system's
// system sound) plays as a short bell tone. The stream carries the mark
// that lets a tap of every process but the helper hear it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"

namespace zelto {

class PulseConnection;

class LinuxSoundPlayer final : public SoundPlayer {
public:
    static constexpr double bellLength = 1.2;
    static constexpr double bellFrequency = 1318.5;

    explicit LinuxSoundPlayer(std::shared_ptr<PulseConnection> connection);
    ~LinuxSoundPlayer() override;
    bool play(const std::string& path, double volume) override;

    struct Playing;

private:
    std::shared_ptr<PulseConnection> connection_;
    // Sounds still playing (with the connection's lock).
    std::vector<std::unique_ptr<Playing>> playing_;
};

} // namespace zelto
