/*
 * Plays a sound by swapping the simulated `system` audio signal for a tone and posting a callback
 * for when its length has passed. Each successful play is traced in the world, whether or not
 * there is simulated audio to change. The "sound" section can make plays fail, which is checked
 * before anything is traced or altered. The player takes its executor and audio from the platform,
 * so those must be installed first.
 */
#include "platform/sim/sim_sound.h"

#include <atomic>
#include <memory>

#include "platform/platform.h"
#include "platform/sim/sim_audio_io.h"
#include "platform/sim/sim_world.h"
#include "platform/sound.h"
#include "runtime/runtime.h"

namespace zelto {

namespace {

class SimSoundPlayer final : public SoundPlayer, public std::enable_shared_from_this<SimSoundPlayer> {
public:
    // How long a played sound sounds, and its tone.
    static constexpr double length = 1.2;
    static constexpr double frequency = 1318.5;

    SimSoundPlayer(Executor& main, std::shared_ptr<SimAudioIO> io, SimWorld& world)
        : main_(main), io_(std::move(io)), world_(world) {}

    bool play(const std::string& path, double volume) override {
        if (fails_.load()) return false;
        world_.trace("soundPlayed", {{"path", path}, {"volume", volume}});
        // With no simulated audio the play still counts as a success; only the tone is left out.
        if (!io_) return true;
        auto signals = io_->signals();
        SimSignal before;
        // If there is no `system` signal, `before` stays a default SimSignal, and the tone takes
        // its sample rate and channels from that.
        if (auto it = signals.find("system"); it != signals.end()) before = it->second;
        SimSignal tone;
        tone.kind = SimSignal::Kind::tone;
        tone.frequency = frequency;
        // Half the volume: 0.8 gives an amplitude of 0.4.
        tone.amplitude = 0.5 * volume;
        tone.sampleRate = before.sampleRate;
        tone.channels = before.channels;
        signals["system"] = tone;
        io_->setSignals(signals);
        const long long playing = ++playing_;
        // Held weakly so that a pending callback does not keep the player alive.
        std::weak_ptr<SimSoundPlayer> weak = weak_from_this();
        main_.postAfter(length, [weak, playing, before, tone] {
            auto self = weak.lock();
            // A newer play has raised the counter, so this callback must not touch its tone. With
            // plays at 0 and 0.5 s, the first callback runs at 1.2 s, finds 2 where it expects 1,
            // and leaves.
            if (!self || self->playing_ != playing) return;
            auto now = self->io_->signals();
            auto it = now.find("system");
            // The world may have been given another signal meanwhile: that one stays.
            if (it == now.end() || it->second.kind != tone.kind || it->second.frequency != tone.frequency ||
                it->second.amplitude != tone.amplitude)
                return;
            now["system"] = before;
            self->io_->setSignals(now);
        });
        return true;
    }

    void setFails(bool fails) { fails_ = fails; }
    bool fails() const { return fails_.load(); }

private:
    Executor& main_;
    std::shared_ptr<SimAudioIO> io_;
    SimWorld& world_;
    std::atomic<bool> fails_{false};
    // Not atomic, unlike fails_: the callback reads it on the main executor, so play belongs there
    // too.
    long long playing_ = 0;
};

} // namespace

void installSimSound(Platform& platform, SimWorld& world) {
    // The cast gives null when audioIO is something other than SimAudioIO, and play then only
    // traces.
    auto player = std::make_shared<SimSoundPlayer>(platform.runtime->main(),
                                                   std::dynamic_pointer_cast<SimAudioIO>(platform.audioIO), world);
    world.addSection(
        "sound", [player] { return Json{{"fails", player->fails()}}; },
        [player](const Json& v) -> std::optional<std::string> {
            if (!v.is_object()) return "must be an object";
            auto fails = jsonBool(v, "fails");
            if (v.contains("fails") && !fails) return "fails must be true or false";
            // An object without "fails" turns failing off; it does not keep the current setting.
            player->setFails(fails.value_or(false));
            return std::nullopt;
        });
    platform.sound = player;
}

} // namespace zelto
