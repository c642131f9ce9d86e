// The helper's entry: `location` as the first argument prints one location
// line and exits; `--help` or `--version` as the only argument prints and
// exits; any other command line serves the parent over stdin/stdout until
// shutdown.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/helper_host.h"
#include "host/location_probe.h"
#include "host/output.h"
#include "host/platform_choice.h"
#include "host/stdin_reader.h"
#include "support/user_defaults.h"
#include "ui/theme.h"

using namespace zelto;

namespace {

// The platform of this process, whose control socket is removed on the way
// out (the process ends with _exit, which runs no destructors).
std::atomic<const ChosenPlatform*> gPlatform{nullptr};

[[noreturn]] void leave(int status) {
    if (const ChosenPlatform* chosen = gPlatform.load()) chosen->removeControlSocket();
    exitProcess(status);
}

[[noreturn]] void fail(const std::string& error) {
    std::fprintf(stderr, "zelto-helper: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

// The real platform unless the environment asks for the simulated world.
std::unique_ptr<ChosenPlatform> makePlatform(const PlatformChoice& choice, PlatformUse use) {
    std::string error;
    auto chosen = buildPlatform(choice, &error, use);
    if (!chosen) fail(error);
    setRuntime(&chosen->runtime());
    setPlatform(&chosen->platform());
    gPlatform = chosen.get();
    return chosen;
}

void openControl(ChosenPlatform& chosen, ControlHooks hooks) {
    std::string error;
    if (!chosen.openControl(std::move(hooks), &error)) fail(error);
}

[[noreturn]] void runLocation(int argc, char** argv) {
    bool request = false;
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--request") == 0) request = true;
    auto print = [](const LocationReading& reading) {
        std::string line = reading.line() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        leave(0);
    };
    // The real location needs GeoClue alone; the simulated one its whole world.
    auto chosen = makePlatform(PlatformChoice::fromEnvironment(processEnvironment()), PlatformUse::location);
    openControl(*chosen, {});
    Runtime& rt = chosen->runtime();
    auto probe = LocationProbe::make(request, print, *chosen->platform().location, rt.main());
    rt.main().post([probe] { probe->start(); });
    rt.run();
    leave(0);
}

constexpr const char* kUsage =
    "usage: zelto-helper                      serve the parent over standard input and output\n"
    "       zelto-helper location [--request] print the computer's location as one JSON line\n"
    "       zelto-helper --help | --version\n";

// `--help` and `--version` alone: printed before anything starts, so that
// nothing (not even the data folder) is made.
[[noreturn]] void answerArgument(const char* argument) {
    if (std::strcmp(argument, "--help") == 0)
        std::fputs(kUsage, stdout);
    else
        std::printf("zelto-helper %s\n", ZELTO_VERSION);
    std::exit(0);
}

sigset_t termSignal() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    return term;
}

[[noreturn]] void runHelper(const sigset_t& term) {
    // A write to a closed pipe fails instead of killing us.
    ::signal(SIGPIPE, SIG_IGN);

    const auto choice = PlatformChoice::fromEnvironment(processEnvironment());
    auto chosen = makePlatform(choice, PlatformUse::helper);
    Runtime& rt = chosen->runtime();
    HelperHost::Settings settings;
    if (const char* d = std::getenv("ZELTO_MEETING_DATA")) settings.dataDirectory = std::filesystem::path(d);
    settings.defaults = UserDefaults::standard();
    settings.dictation.waitsSleep = !choice.virtualClock;

    // Created on the main thread, which serves the main queue below.
    auto host = std::make_shared<HelperHost>(
        chosen->platform(), std::move(settings), [](const HelperEvent& e) { emit(e); },
        [](int status) { leave(status); });

    auto reader = std::make_shared<StdinReader>(
        0, [&rt, host](HelperCommand command) {
            rt.main().post([host, command = std::move(command)] { host->handle(command); });
        },
        [&rt, host] { rt.main().post([host] { host->shutdown(); }); });
    openControl(*chosen, {[reader] { return reader->quiet(); }, [] { flushOutput(); }});

    // Queued before the threads that may queue a shutdown start, so that
    // `ready` always comes first.
    rt.main().post([host] { host->start(); });
    std::thread([&rt, host, term] {
        int sig = 0;
        while (sigwait(&term, &sig) == 0)
            if (sig == SIGTERM) rt.main().post([host] { host->shutdown(); });
    }).detach();
    std::thread([reader] { reader->run(); }).detach();
    rt.run();
    leave(0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0))
        answerArgument(argv[1]);
    // The parent may pass arguments of its own: only a first `location`
    // changes the mode.
    const bool location = argc >= 2 && std::strcmp(argv[1], "location") == 0;
    // The helper takes SIGTERM on a thread of its own. Blocked first thing,
    // before any thread starts, so that a signal that comes during the start
    // still ends in an orderly exit. (The location mode keeps the default.)
    const sigset_t term = termSignal();
    if (!location) pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The fonts load when a panel first shows text; many runs never draw.
    Theme::registerFontsOnFirstUse();
    if (location) runLocation(argc, argv);
    runHelper(term);
}
