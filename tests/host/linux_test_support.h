// What the tests of the real platform share: shell commands, tones to play,
// and the fake meeting application under a name.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/build_paths.h"
#include "common/helper_process.h"
#include "common/temp_dir.h"

namespace zelto::testing {

// A shell command's standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// How long a call may take to become a meeting (noticed, then counted down
// 5 s) on a busy machine under the sanitizers.
inline constexpr double kDetectedWithin = 30;

// Every line until one that `stop` accepts, or `seconds` pass.
inline std::vector<Json> readUntil(HelperProcess& h, const std::function<bool(const Json&)>& stop, double seconds) {
    std::vector<Json> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = h.readLine(0.2);
        if (!line) continue;
        auto json = parseJson(*line);
        if (!json) continue;
        out.push_back(*json);
        if (stop(*json)) break;
    }
    return out;
}

// Meetings on, Zoom's calls recorded at once, from the microphone `mic` with
// `meetingAudio` (none: the helper's default).
inline void recordZoomCalls(HelperProcess& h, const std::optional<std::string>& meetingAudio = "app") {
    h.sendLine(R"({"type":"appSettings","apps":{"us.zoom.xos":"always"}})");
    Json devices = {{"type", "devices"}, {"microphone", "mic"}};
    if (meetingAudio) devices["meetingAudio"] = *meetingAudio;
    h.sendLine(devices.dump());
    h.sendLine(R"({"type":"meetings","enabled":true})");
}

// Whether the private sound server that tools/test.sh starts answers.
inline bool soundServerAnswers() {
    return std::getenv("ZELTO_TEST_SOUND_SERVER") && std::system("pactl info >/dev/null 2>&1") == 0;
}

// A sound server and a system bus of the test's own (tools/sound-server.sh,
// tools/system-bus.sh), so that tests of the real audio run side by side
// without touching each other's devices, streams or sleep: while it lives
// the test and what it starts talk to this server (PULSE_SERVER). The bus
// has no logind. Where tools/test.sh allows no private servers
// (ZELTO_TEST_SOUND_SERVER unset) nothing starts and started() is false.
class OwnServers {
public:
    // `micHears`: the source the server's `mic` plays; `micModule`: another
    // kind of source for `mic` altogether (tools/sound-server.sh).
    explicit OwnServers(std::string micHears = "", std::string micModule = "")
        : micHears_(std::move(micHears)), micModule_(std::move(micModule)) {
        if (!std::getenv("ZELTO_TEST_SOUND_SERVER") || !startSoundServer()) return;
        if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
        ::setenv("PULSE_SERVER", address_.c_str(), 1);
        // Without dbus-daemon, a bus address where none answers does as well.
        const std::string bus = run(script("system-bus.sh") + " start " + busFolder_.path().string());
        busAddress_ = bus.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0
                          ? bus.substr(24, bus.find('\n') - 24)
                          : "unix:path=" + (busFolder_.path() / "none").string();
    }
    ~OwnServers() {
        if (address_.empty()) return;
        run(script("system-bus.sh") + " stop " + busFolder_.path().string());
        stopSoundServer();
        if (previous_)
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }
    OwnServers(const OwnServers&) = delete;
    OwnServers& operator=(const OwnServers&) = delete;

    bool started() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& busAddress() const { return busAddress_; }
    // Stops the sound server by its pid (every client loses its streams), and
    // starts it again on the same socket.
    void stopSoundServer() { run(script("sound-server.sh") + " stop " + soundFolder_.path().string()); }
    bool startSoundServer() {
        std::string env = micHears_.empty() ? "" : "ZELTO_SOUND_MIC_MASTER=" + micHears_ + " ";
        if (!micModule_.empty()) env += "ZELTO_SOUND_MIC_MODULE='" + micModule_ + "' ";
        const std::string line = run(env + script("sound-server.sh") + " start " + soundFolder_.path().string());
        if (line.rfind("PULSE_SERVER=", 0) != 0) return false;
        address_ = line.substr(13, line.find('\n') - 13);
        return true;
    }

private:
    static std::string script(const std::string& name) { return build::sourceRoot() + "/tools/" + name; }

    std::string micHears_, micModule_;
    // The server's socket is in it: a short path.
    test::TempDir soundFolder_, busFolder_;
    std::string address_, busAddress_;
    std::optional<std::string> previous_;
};

// 16-bit mono WAV at 48 kHz of `seconds` of `sample(i)` (within -1 to 1).
inline void writeWav(const std::filesystem::path& path, double seconds, const std::function<double(uint32_t)>& sample) {
    const uint32_t rate = 48000, frames = uint32_t(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + frames * 2);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
    out.write("data", 4);
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(std::lround(32767 * sample(i)))));
}

// 16-bit mono WAV of a tone.
inline void writeTone(const std::filesystem::path& path, double frequency, double seconds, double amplitude = 0.3) {
    writeWav(path, seconds, [&](uint32_t i) { return amplitude * std::sin(2 * M_PI * frequency * i / 48000); });
}

// How an application is started, beyond its arguments.
struct Launch {
    // Added to its environment.
    std::vector<std::pair<std::string, std::string>> env;
    // No descendant of this process (started through a child that exits at
    // once), as an application the user started elsewhere is not.
    bool detached = false;
    // The program to run instead of the fake application under its name.
    std::filesystem::path program;
    // The desktop file it is launched from, as a desktop's launcher records
    // it (GIO_LAUNCHED_DESKTOP_FILE and the process's own id).
    std::string desktopFile;
};

// A program started under another name: its executable is that name;
// `env` is added to its environment (see Launch for `detached`).
class App {
public:
    App(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {}, bool detached = false)
        : App(dir, name, args, Launch{env, detached}) {}
    App(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
        const Launch& launch)
        : detached_(launch.detached) {
        const bool detached = launch.detached;
        const std::filesystem::path exe = launch.program.empty() ? dir / name : launch.program;
        if (!std::filesystem::exists(exe)) std::filesystem::copy_file(zelto::testing::build::fakeMeetingApp(), exe);
        int pipe[2] = {-1, -1};
        if (detached && ::pipe(pipe) != 0) return;
        pid_ = ::fork();
        if (pid_ > 0 && detached) {
            ::close(pipe[1]);
            pid_t program = -1;
            if (::read(pipe[0], &program, sizeof program) != sizeof program) program = -1;
            ::close(pipe[0]);
            ::waitpid(pid_, nullptr, 0);
            pid_ = program;
            return;
        }
        if (pid_ == 0 && detached) {
            ::close(pipe[0]);
            const pid_t program = ::fork();
            if (program != 0) {
                if (::write(pipe[1], &program, sizeof program) != sizeof program) {}
                ::_exit(0);
            }
            ::close(pipe[1]);
        }
        if (pid_ == 0) {
            for (auto& [key, value] : launch.env) ::setenv(key.c_str(), value.c_str(), 1);
            if (!launch.desktopFile.empty()) {
                ::setenv("GIO_LAUNCHED_DESKTOP_FILE", launch.desktopFile.c_str(), 1);
                ::setenv("GIO_LAUNCHED_DESKTOP_FILE_PID", std::to_string(::getpid()).c_str(), 1);
            }
            std::vector<std::string> all = {exe.string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~App() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            if (!detached_) ::waitpid(pid_, nullptr, 0);
        }
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // The exit status; a detached program's is not ours to read: 0 once it is gone.
    int wait() {
        int status = 0;
        if (detached_)
            while (pid_ > 0 && ::kill(pid_, 0) == 0) ::usleep(20000);
        else
            ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    bool detached_ = false;
    pid_t pid_ = -1;
};

} // namespace zelto::testing
