// Applications as a Linux desktop names them, on fixture desktop files and a
// fixture process folder; the tap's mix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>

#include "common/temp_dir.h"
#include "platform/linux/linux_app_registry.h"
#include "platform/linux/linux_audio_hardware.h"
#include "platform/linux/tap_mixer.h"
#include "support/files.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ParsesTheApplicationEntry) {
    auto e = LinuxApps::parseDesktopEntry("# comment\n[Desktop Entry]\nType=Application\nName=Zoom Workplace\n"
                                          "Name[de]=Zoom Arbeitsplatz\nExec=env QT_SCALE=1 /opt/zoom/ZoomLauncher %U\n"
                                          "Icon=Zoom\nStartupWMClass=zoom\n[Desktop Action New]\nName=Other\nExec=x\n",
                                          "Zoom", "/usr/share/applications/Zoom.desktop");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (DesktopEntry{"Zoom", "/usr/share/applications/Zoom.desktop", "Zoom Workplace", "Zoom",
                                "ZoomLauncher", "zoom", false}));
    EXPECT_FALSE(LinuxApps::parseDesktopEntry("[Desktop Entry]\nType=Link\nName=Site\nURL=x\n", "a", "a"));
    EXPECT_FALSE(LinuxApps::parseDesktopEntry("[Desktop Entry]\nType=Application\nExec=x\n", "a", "a"));
    EXPECT_TRUE(LinuxApps::parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\nNoDisplay=true\n", "a", "a")->hidden);
    EXPECT_EQ(LinuxApps::parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\nExec=\"/opt/My App/app\" --x\n",
                                           "a", "a")->program,
              "app");
}

TEST(ProcessIdentity, SandboxesAndLaunchers) {
    EXPECT_EQ(LinuxApps::flatpakAppID("[Application]\nname=us.zoom.Zoom\nruntime=runtime/x\n[Instance]\nname=y\n"),
              "us.zoom.Zoom");
    EXPECT_FALSE(LinuxApps::flatpakAppID("[Instance]\nname=y\n"));
    EXPECT_EQ(LinuxApps::snapName("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                  "snap.zoom-client.zoom-client-5f1e.scope\n"),
              "zoom-client");
    EXPECT_FALSE(LinuxApps::snapName("0::/user.slice/user-1000.slice/session-2.scope\n"));
    const std::string launched("A=1\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/slack.desktop\0"
                               "GIO_LAUNCHED_DESKTOP_FILE_PID=4242\0",
                               103);
    EXPECT_EQ(LinuxApps::launchedDesktopFile(launched, 4242), "/usr/share/applications/slack.desktop");
    EXPECT_FALSE(LinuxApps::launchedDesktopFile(launched, 4243)) << "inherited from the process that was launched";
    // Half a launch's record names nothing.
    EXPECT_FALSE(LinuxApps::launchedDesktopFile(std::string("GIO_LAUNCHED_DESKTOP_FILE_PID=4242\0", 35), 4242));
    EXPECT_FALSE(LinuxApps::launchedDesktopFile(
        std::string("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/slack.desktop\0", 64), 4242));
    EXPECT_FALSE(LinuxApps::launchedDesktopFile(
        std::string("GIO_LAUNCHED_DESKTOP_FILE=\0GIO_LAUNCHED_DESKTOP_FILE_PID=4242\0", 62), 4242));
}

class LinuxAppRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        write("data/applications/Zoom.desktop",
              "[Desktop Entry]\nType=Application\nName=Zoom Workplace\nExec=/opt/zoom/ZoomLauncher %U\nIcon=Zoom\n");
        write("data/icons/hicolor/256x256/apps/Zoom.png", "png");
        write("data/applications/kde/org.kde.konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\n");
        write("home/applications/Zoom.desktop", "[Desktop Entry]\nType=Application\nName=My Zoom\nExec=zoom\n");
        write("proc/100/environ", "GIO_LAUNCHED_DESKTOP_FILE=" + (root / "data/applications/kde/org.kde.konsole.desktop").string() +
                                      std::string("\0GIO_LAUNCHED_DESKTOP_FILE_PID=100\0", 35));
        write("proc/200/root/.flatpak-info", "[Application]\nname=com.slack.Slack\n");
        write("proc/300/cgroup", "0::/x\n");
        fs::create_symlink("/opt/zoom/zoom (deleted)", root / "proc/300/exe");
        write("proc/400/cgroup", "0::/x\n");
        fs::create_symlink("/usr/bin/zoom", root / "proc/400/exe");
    }
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root / relative).parent_path());
        writeFileAtomically(root / relative, text);
    }
    LinuxAppRegistry registry() { return LinuxAppRegistry(root / "proc", {root / "home", root / "data"}); }
    test::TempDir folder;
    const fs::path root = folder.path();
};

TEST_F(LinuxAppRegistryTest, RunningApplicationsByTheirLinuxIdentity) {
    auto r = registry();
    auto konsole = r.runningApp(100);
    ASSERT_TRUE(konsole);
    EXPECT_EQ(konsole->bundleID, "kde-org.kde.konsole") << "ids of nested folders join with dashes";
    EXPECT_EQ(konsole->localizedName, "Konsole");
    EXPECT_EQ(konsole->activationPolicy, ActivationPolicy::regular);
    EXPECT_EQ(r.runningApp(200)->bundleID, "com.slack.Slack");
    EXPECT_EQ(r.runningApp(200)->activationPolicy, ActivationPolicy::regular) << "a sandboxed app is an app";
    auto zoom = r.runningApp(300);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->bundleID, "zoom") << "the executable's name";
    EXPECT_EQ(zoom->localizedName, "My Zoom") << "the first data folder's desktop file";
    EXPECT_EQ(r.executablePath(300), "/opt/zoom/zoom");
    EXPECT_EQ(r.responsiblePid(300), std::nullopt);
    EXPECT_FALSE(r.runningApp(999));
    // Launched from a desktop file that is not installed: the file's name,
    // unless there is none but the extension.
    write("proc/410/environ", "GIO_LAUNCHED_DESKTOP_FILE=/tmp/us.zoom.Zoom.desktop" +
                                  std::string("\0GIO_LAUNCHED_DESKTOP_FILE_PID=410\0", 35));
    write("proc/420/environ", "GIO_LAUNCHED_DESKTOP_FILE=/tmp/.desktop" +
                                  std::string("\0GIO_LAUNCHED_DESKTOP_FILE_PID=420\0", 35));
    for (int pid : {410, 420}) fs::create_symlink("/usr/bin/zoom", root / "proc" / std::to_string(pid) / "exe");
    EXPECT_EQ(r.runningApp(410)->bundleID, "us.zoom.Zoom");
    EXPECT_EQ(r.runningApp(420)->bundleID, "zoom");
}

TEST_F(LinuxAppRegistryTest, InstalledApplicationsAreDesktopFiles) {
    auto r = registry();
    const auto home = (root / "home/applications/Zoom.desktop").string();
    EXPECT_EQ(r.applicationPath("Zoom"), home) << "the user's own file hides the system's";
    EXPECT_EQ(r.applicationPath("zoom"), home) << "found by its program";
    EXPECT_EQ(r.displayName(home), "My Zoom");
    EXPECT_EQ(r.bundle(home), (AppBundle{home, "Zoom", std::nullopt, "My Zoom"}));
    EXPECT_EQ(r.applicationPath("ZoomLauncher"), std::nullopt) << "the hidden system file is not installed";
    EXPECT_EQ(r.iconFile(home), std::nullopt) << "the user's file names no icon";
    fs::remove(root / "home/applications/Zoom.desktop");
    auto fresh = registry();
    const auto system = (root / "data/applications/Zoom.desktop").string();
    EXPECT_EQ(fresh.applicationPath("ZoomLauncher"), system);
    EXPECT_EQ(fresh.iconFile(system), (root / "data/icons/hicolor/256x256/apps/Zoom.png").string());
}

// The data folders come from the environment: a HOME or XDG folder that is
// unset, empty or relative is none, so nothing is read relative to the
// working folder (which here holds a desktop file at every such place).
TEST_F(LinuxAppRegistryTest, TheDataFoldersNeverLieRelativeToTheWorkingFolder) {
    write("cwd/.local/share/applications/stray.desktop", "[Desktop Entry]\nType=Application\nName=Stray\n");
    write("cwd/rel/applications/relative.desktop", "[Desktop Entry]\nType=Application\nName=Relative\n");
    write("home/.local/share/applications/mine.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
    const auto cwd = fs::current_path();
    fs::current_path(root / "cwd");
    const char* kept[] = {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : kept) saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    const std::string data = (root / "data").string(), home = (root / "home").string();
    const struct {
        const char* home; // nullptr: unset
        const char* xdgHome;
        std::string dirs;
        std::set<std::string> found;
    } cases[] = {
        {nullptr, nullptr, data, {"Zoom", "kde-org.kde.konsole"}},
        {"", nullptr, data, {"Zoom", "kde-org.kde.konsole"}},
        {"", "", data, {"Zoom", "kde-org.kde.konsole"}},
        {".", nullptr, data, {"Zoom", "kde-org.kde.konsole"}},
        {home.c_str(), "rel", "rel:" + data + ":.local/share", {"Zoom", "kde-org.kde.konsole", "mine"}},
        {home.c_str(), nullptr, data, {"Zoom", "kde-org.kde.konsole", "mine"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") + " XDG_DATA_HOME=" +
                     (c.xdgHome ? c.xdgHome : "(unset)") + " XDG_DATA_DIRS=" + c.dirs);
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        c.xdgHome ? ::setenv("XDG_DATA_HOME", c.xdgHome, 1) : ::unsetenv("XDG_DATA_HOME");
        ::setenv("XDG_DATA_DIRS", c.dirs.c_str(), 1);
        std::set<std::string> found;
        for (auto& e : LinuxAppRegistry(root / "proc").entries()) found.insert(e.id);
        EXPECT_EQ(found, c.found);
    }
    for (size_t i = 0; i < saved.size(); ++i)
        saved[i] ? ::setenv(kept[i], saved[i]->c_str(), 1) : ::unsetenv(kept[i]);
    fs::current_path(cwd);
}

// What other programs provide is read only up to 1 MB: a larger desktop file
// is skipped, a larger environment tells nothing, a larger icon (or a PNG
// that would decode to a huge picture) is left out. Sparse files: the size
// costs nothing here.
TEST_F(LinuxAppRegistryTest, FilesOtherProgramsProvideAreReadOnlyUpToALimit) {
    auto padded = [&](const std::string& relative, const std::string& text, uintmax_t size) {
        write(relative, text);
        fs::resize_file(root / relative, size);
    };
    const uintmax_t limit = 1 << 20;
    padded("data/applications/huge.desktop", "[Desktop Entry]\nType=Application\nName=Huge\n", 100 * limit);
    padded("data/applications/edge.desktop", "[Desktop Entry]\nType=Application\nName=Edge\n", limit);
    write("proc/500/cgroup", "0::/x\n");
    fs::create_symlink("/usr/bin/slack", root / "proc/500/exe");
    padded("proc/500/environ",
           "GIO_LAUNCHED_DESKTOP_FILE=" + (root / "data/applications/Zoom.desktop").string() +
               std::string("\0GIO_LAUNCHED_DESKTOP_FILE_PID=500\0", 35),
           limit + 1);
    padded("data/icons/hicolor/256x256/apps/Big.png", "\x89PNG", limit + 1);
    // A PNG header of 60000 x 60000 pixels in a small file.
    write("data/icons/hicolor/256x256/apps/Wide.png",
          std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\xea\x60\0\0\xea\x60", 24));
    write("data/icons/hicolor/256x256/apps/Fine.png",
          std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\0\0\0\x01\0", 24));
    // 1024 pixels a side is drawn; one more is not.
    write("data/icons/hicolor/256x256/apps/Square.png",
          std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x04\0\0\0\x04\0", 24));
    write("data/icons/hicolor/256x256/apps/Tall.png",
          std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x04\0\0\0\x04\x01", 24));
    write("data/applications/big-icon.desktop", "[Desktop Entry]\nType=Application\nName=B\nIcon=Big\n");
    write("data/applications/wide-icon.desktop", "[Desktop Entry]\nType=Application\nName=W\nIcon=Wide\n");
    write("data/applications/fine-icon.desktop", "[Desktop Entry]\nType=Application\nName=F\nIcon=Fine\n");
    write("data/applications/square-icon.desktop", "[Desktop Entry]\nType=Application\nName=S\nIcon=Square\n");
    write("data/applications/tall-icon.desktop", "[Desktop Entry]\nType=Application\nName=T\nIcon=Tall\n");

    auto r = registry();
    EXPECT_EQ(r.applicationPath("huge"), std::nullopt) << "over 1 MB: skipped";
    EXPECT_EQ(r.applicationPath("edge"), (root / "data/applications/edge.desktop").string()) << "1 MB is read";
    EXPECT_EQ(r.runningApp(500)->bundleID, "slack") << "an environment over 1 MB names no desktop file";
    const auto apps = root / "data/applications";
    EXPECT_EQ(r.iconFile((apps / "big-icon.desktop").string()), std::nullopt);
    EXPECT_EQ(r.iconFile((apps / "wide-icon.desktop").string()), std::nullopt);
    EXPECT_EQ(r.iconFile((apps / "fine-icon.desktop").string()),
              (root / "data/icons/hicolor/256x256/apps/Fine.png").string());
    EXPECT_EQ(r.iconFile((apps / "square-icon.desktop").string()),
              (root / "data/icons/hicolor/256x256/apps/Square.png").string());
    EXPECT_EQ(r.iconFile((apps / "tall-icon.desktop").string()), std::nullopt);
}

// The parent application's own processes, on a fixture process folder: the
// parent 10 (an application with a renderer and a sandboxed build's
// processes) started 20, a browser, whose own child 21 runs the browser too
// and whose child 22 runs the parent's program again; 30 runs the parent's
// program without descending from it (another start of it).
class ParentProcessesTest : public LinuxAppRegistryTest {
protected:
    void process(int32_t pid, int32_t parent, const std::string& exe) {
        // The command name may hold a parenthesis and blanks.
        write("proc/" + std::to_string(pid) + "/stat",
              std::to_string(pid) + " (a) b) S " + std::to_string(parent) + " 1 1 0 -1\n");
        fs::create_symlink(exe, root / "proc" / std::to_string(pid) / "exe");
    }
    void SetUp() override {
        LinuxAppRegistryTest::SetUp();
        process(10, 5, "/opt/Zelto/zelto");
        process(11, 10, "/opt/Zelto/zelto (deleted)");
        process(12, 11, "/opt/Zelto/zelto");
        process(20, 10, "/usr/lib/firefox/firefox");
        process(21, 20, "/usr/lib/firefox/firefox");
        process(22, 20, "/opt/Zelto/zelto");
        process(30, 1, "/opt/Zelto/zelto");
    }
};

TEST_F(ParentProcessesTest, TheParentAndItsOwnProgramsDescendantsNotWhatItStarted) {
    ParentProcesses parent(root / "proc", 10);
    const std::vector<std::pair<int32_t, bool>> cases = {
        {10, true},  {11, true}, {12, true},  {22, true}, // its program, under it at any depth
        {20, false}, {21, false},                         // the browser it started, and the browser's own
        {30, false}, {5, false}, {1, false}, {99, false}, // not under it, or no such process
    };
    for (auto [pid, owned] : cases) EXPECT_EQ(parent.owns(pid), owned) << "process " << pid;
    EXPECT_FALSE(parent.ownsSandbox("com.tovenlabs.Zelto")) << "the parent runs in no sandbox";
    EXPECT_FALSE(parent.ownsSandbox(""));
}

TEST_F(ParentProcessesTest, EveryProcessOfTheParentsSandbox) {
    write("proc/10/root/.flatpak-info", "[Application]\nname=com.tovenlabs.Zelto\n");
    write("proc/30/root/.flatpak-info", "[Application]\nname=com.tovenlabs.Zelto\n");
    write("proc/21/root/.flatpak-info", "[Application]\nname=org.mozilla.firefox\n");
    ParentProcesses parent(root / "proc", 10);
    EXPECT_TRUE(parent.owns(30)) << "the same sandbox";
    EXPECT_FALSE(parent.owns(21)) << "a sandbox of its own";
    EXPECT_TRUE(parent.ownsSandbox("com.tovenlabs.Zelto"));
    EXPECT_FALSE(parent.ownsSandbox("org.mozilla.firefox"));
}

// A helper whose parent has gone (it stands under process 1) leaves nothing
// out, not even what runs the program of process 1.
TEST_F(ParentProcessesTest, AParentThatIsGoneOwnsNothing) {
    process(1, 0, "/opt/Zelto/zelto");
    write("proc/1/root/.flatpak-info", "[Application]\nname=com.tovenlabs.Zelto\n");
    ParentProcesses parent(root / "proc", 1);
    for (int32_t pid : {1, 10, 12, 30}) EXPECT_FALSE(parent.owns(pid)) << "process " << pid;
    EXPECT_FALSE(parent.ownsSandbox("com.tovenlabs.Zelto"));
}

// Environments as a desktop's launcher leaves them: the desktop file and
// the process it was launched for.
std::string launchedFrom(const std::string& file, int32_t pid) {
    const std::string text = "GIO_LAUNCHED_DESKTOP_FILE=" + file + '\0' +
                             "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(pid) + '\0';
    return text;
}

// The parent's own program started as an application of its own (a second
// program on the same interpreter or runtime, launched from its desktop
// file): that one and what descends from it are another application's, even
// what inherited its launch. A process launched as the parent was is the
// parent's; so is what inherited the parent's own launch.
TEST_F(ParentProcessesTest, ItsProgramLaunchedAsAnotherApplicationIsNotItsOwn) {
    write("proc/10/environ", launchedFrom("/usr/share/applications/zelto.desktop", 10));
    process(23, 10, "/opt/Zelto/zelto");
    write("proc/23/environ", launchedFrom("/usr/share/applications/zoom.desktop", 23));
    process(24, 23, "/opt/Zelto/zelto");
    write("proc/24/environ", launchedFrom("/usr/share/applications/zoom.desktop", 23));
    process(25, 10, "/opt/Zelto/zelto");
    write("proc/25/environ", launchedFrom("/usr/share/applications/zelto.desktop", 10));
    process(26, 10, "/opt/Zelto/zelto");
    write("proc/26/environ", launchedFrom("/usr/share/applications/zelto.desktop", 26));
    process(27, 10, "/opt/Zelto/zelto");
    write("proc/27/root/.flatpak-info", "[Application]\nname=us.zoom.Zoom\n");
    ParentProcesses parent(root / "proc", 10);
    const std::vector<std::pair<int32_t, bool>> cases = {
        {23, false}, // launched from a desktop file of its own
        {24, false}, // a child of that one, with the launch it inherited
        {25, true},  // inherited the parent's own launch
        {26, true},  // launched as the parent was
        {27, false}, // in a sandbox of its own
        {11, true},  {12, true}, // its program under it, launched as nothing
    };
    for (auto [pid, owned] : cases) EXPECT_EQ(parent.owns(pid), owned) << "process " << pid;
}

// The program that started the helper, through the shells and the programs
// that only run another between them.
TEST_F(ParentProcessesTest, TheProgramThatStartedAProcessIsNoShellBetween) {
    process(40, 10, "/usr/bin/dash");
    process(41, 40, "/usr/bin/env");
    process(42, 41, "/opt/Zelto/helper");
    process(43, 10, "/opt/Zelto/helper");
    process(50, 1, "/usr/bin/bash");
    process(51, 50, "/opt/Zelto/helper");
    process(60, 10, "/usr/bin/python3");
    process(61, 60, "/opt/Zelto/helper");
    write("proc/70/stat", "70 (x) S 10 1 1 0 -1\n"); // its program cannot be read
    process(71, 70, "/opt/Zelto/helper");
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {42, 10}, // through `sh -c` and `env`
        {43, 10}, // started directly
        {51, 1},  // a shell whose own parent is gone: nothing left
        {61, 60}, // an interpreter is a program
        {71, 70}, // one that cannot be read is taken for a program
        {99, 0},  // no such process
    };
    for (auto [pid, by] : cases) EXPECT_EQ(LinuxApps::startedBy(root / "proc", pid), by) << "process " << pid;
}

// A sound server client by the id the audio model gives it: sandboxes stand
// under ids from 2^30 on (the first sandbox seen has 2^30 itself) and are
// the parent's when they are its sandbox.
TEST_F(ParentProcessesTest, ASoundServerClientByItsIdOrItsSandbox) {
    write("proc/10/root/.flatpak-info", "[Application]\nname=com.tovenlabs.Zelto\n");
    ParentProcesses parent(root / "proc", 10);
    const int32_t first = kFirstSandboxPid;
    const struct {
        int32_t pid;
        const char* identity;
        bool owned;
    } cases[] = {
        {first, "com.tovenlabs.Zelto", true},      {first + 1, "com.tovenlabs.Zelto", true},
        {first, "us.zoom.Zoom", false},            {first, "", false},
        {10, "zelto", true},                       {20, "com.tovenlabs.Zelto", false},
    };
    for (auto& c : cases) EXPECT_EQ(parent.ownsClient(c.pid, c.identity), c.owned) << c.pid << " " << c.identity;
}

TEST(TapMixer, SumsStreamsAndPadsTheShortOnes) {
    TapMixer mixer(4, 4, 0);
    const float a[] = {1, 2, 3};
    const float b[] = {10};
    mixer.push(1, a, 3, 0);
    mixer.push(2, b, 1, 0);
    EXPECT_EQ(mixer.pull(2), (std::vector<float>{11, 2}));
    EXPECT_EQ(mixer.pull(2), (std::vector<float>{3, 0}));
    const float many[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(mixer.push(3, many, 6, 4).dropped, 2) << "the oldest beyond the bound go, and are said";
    EXPECT_EQ(mixer.queued(3), 6u) << "leaving a break";
    EXPECT_EQ(mixer.pull(3), (std::vector<float>{0, 0, 3}));
    mixer.remove(3);
    EXPECT_EQ(mixer.pull(1), (std::vector<float>{0}));
}

// Each stream's backlog is a ring: what goes in comes out in order across
// its end, pulled into a buffer that is reused, and a push beyond the
// backlog keeps the newest.
TEST(TapMixer, KeepsOrderAcrossTheRingsEnd) {
    TapMixer mixer(4, 4, 0);
    std::vector<float> out(16, 99.0f);
    const float first[] = {1, 2, 3};
    mixer.push(7, first, 3, 0);
    mixer.pull(2, out);
    EXPECT_EQ(out, (std::vector<float>{1, 2}));
    const float next[] = {4, 5, 6};
    mixer.push(7, next, 3, 3); // wraps: 3 4 | 5 6
    mixer.pull(3, out);
    EXPECT_EQ(out, (std::vector<float>{3, 4, 5}));
    const float more[] = {7, 8, 9, 10, 11};
    EXPECT_EQ(mixer.push(7, more, 5, 6).dropped, 2); // two over the bound: 6 and 7 go
    EXPECT_EQ(mixer.queued(7), 6u);
    mixer.pull(6, out);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 8, 9, 10, 11}));
}

// A stream's backlog larger than its ring (a reader held off hands over
// seconds at once) grows the ring, across its end, and keeps every sample in
// order up to the bound; only beyond it the oldest go, and are said.
TEST(TapMixer, ABacklogGrowsTheRingUpToItsBound) {
    TapMixer mixer(4, 10, 0);
    std::vector<float> out;
    const float first[] = {1, 2, 3};
    mixer.push(1, first, 3, 0);
    mixer.pull(2, out); // the ring's head moves on: 3 waits at its end
    std::vector<float> backlog;
    for (int k = 4; k <= 10; ++k) backlog.push_back(float(k));
    EXPECT_EQ(mixer.push(1, backlog.data(), backlog.size(), 3), TapMixer::Pushed{});
    EXPECT_EQ(mixer.queued(1), 8u);
    EXPECT_EQ(mixer.pull(8), (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10}));
    std::vector<float> beyond;
    for (int k = 11; k <= 23; ++k) beyond.push_back(float(k));
    EXPECT_EQ(mixer.push(1, beyond.data(), beyond.size(), 10).dropped, 3);
    EXPECT_EQ(mixer.pull(13), (std::vector<float>{0, 0, 0, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}));
}

// A stream the mix has drained (nothing queued) that comes back later
// leaves no hole in queued audio: the mix already held zeros for the time
// it was short, and that shortage is counted where it happened.
TEST(TapMixer, AStreamThatCameBackAfterTheMixDrainedItLeavesNoHole) {
    TapMixer mixer(256, 256, 0);
    std::vector<float> ones(100, 1.0f);
    mixer.push(1, ones.data(), ones.size(), 0);
    mixer.pull(100);
    EXPECT_EQ(mixer.queued(1), 0u);
    EXPECT_EQ(mixer.push(1, ones.data(), ones.size(), 200), TapMixer::Pushed{});
}

// A clock-driven run of the mixer as the tap drives it: each step the clock
// moves a chunk on, every stream delivers up to the clock unless it is held
// off (then it delivers its backlog at once when let go), each sample with
// its place, and the mix pulls what is due `lag` behind the clock, waiting
// for the streams that play and have delivered, at most `bound` further.
// Stream frame k is worth scale * (k + 1), so a shifted sample shows.
struct TapRun {
    static constexpr size_t chunk = 4, lag = 8, bound = 12;
    struct Stream {
        uint32_t id;
        float scale;
        size_t startStep = 0;            // delivers from here
        size_t holdFrom = 0, holdTo = 0; // delivers nothing in [from, to)
        size_t stopStep = SIZE_MAX;      // stopped (no longer waited for, nothing more) from here
    };
    std::vector<float> run(std::vector<Stream> streams, size_t steps) {
        TapMixer mixer(64, 64, 0);
        std::vector<float> out, pulled;
        std::map<uint32_t, size_t> sent;
        for (size_t step = 0; step < steps; ++step) {
            const size_t clock = (step + 1) * chunk;
            std::vector<uint32_t> waitFor;
            for (auto& s : streams) {
                if (step < s.startStep || step >= s.stopStep) continue;
                auto& at = sent.try_emplace(s.id, s.startStep * chunk).first->second;
                if (step >= s.holdFrom && step < s.holdTo) {
                    waitFor.push_back(s.id);
                    continue;
                }
                for (; at < clock; ++at) {
                    const float v = s.scale * float(at + 1);
                    mixer.push(s.id, &v, 1, int64_t(at));
                }
                waitFor.push_back(s.id);
            }
            if (clock < lag) continue;
            const size_t due = clock - lag - out.size();
            const size_t n = mixer.mixable(due, due > bound ? due - bound : 0, waitFor);
            mixer.pull(n, pulled);
            out.insert(out.end(), pulled.begin(), pulled.end());
        }
        return out;
    }
};

// Late audio within the bound keeps its time, beyond it the missed part is
// silence and the rest still keeps its time.
TEST(TapMixer, LateAudioKeepsItsTime) {
    struct Case {
        const char* name;
        std::vector<TapRun::Stream> streams;
        size_t zerosFrom = 0, zerosTo = 0; // frames that are silence
    };
    const std::vector<Case> cases = {
        {"late within the bound", {{1, 1, 0, 5, 9}}},
        {"late just to the bound", {{1, 1, 0, 5, 10}}},
        {"late beyond the bound", {{1, 1, 0, 5, 13}}, 20, 32},
        {"two streams, one late", {{1, 1, 0, 5, 9}, {2, 1000}}},
        {"two streams, one late beyond", {{1, 1, 0, 4, 12}, {2, 1000, 0}}, 16, 28},
    };
    for (auto& c : cases) {
        const size_t steps = 20;
        const auto out = TapRun{}.run(c.streams, steps);
        ASSERT_EQ(out.size(), steps * TapRun::chunk - TapRun::lag) << c.name << ": the mix caught up";
        for (size_t k = 0; k < out.size(); ++k) {
            float want = 0;
            for (auto& s : c.streams) {
                const bool missed = s.id == c.streams[0].id && k >= c.zerosFrom && k < c.zerosTo;
                if (k >= s.startStep * TapRun::chunk && !missed) want += s.scale * float(k + 1);
            }
            ASSERT_EQ(out[k], want) << c.name << ", frame " << k;
        }
    }
}

// A stream that stops delivering without being let go (a corked one is not
// waited for) holds the mix back no further than the bound, and one that
// stopped lets the mix run at its pace at once.
TEST(TapMixer, AStoppedStreamHoldsTheMixNoLongerThanTheBound) {
    const size_t steps = 20;
    const auto silent = TapRun{}.run({{1, 1, 0, 5, SIZE_MAX}, {2, 1000}}, steps);
    ASSERT_EQ(silent.size(), steps * TapRun::chunk - TapRun::lag - TapRun::bound);
    for (size_t k = 0; k < silent.size(); ++k)
        EXPECT_EQ(silent[k], 1000 * float(k + 1) + (k < 20 ? float(k + 1) : 0)) << "frame " << k;
    const auto stopped = TapRun{}.run({{1, 1, 0, 0, 0, 5}, {2, 1000}}, steps);
    ASSERT_EQ(stopped.size(), steps * TapRun::chunk - TapRun::lag);
    EXPECT_EQ(stopped[30], 1000 * 31.0f);
}

// Each sample keeps its place: one the mix has passed is dropped, one that
// comes early waits, a hole in what a stream sends is zeros (and said), and
// audio placed over what a stream already sent follows it instead.
TEST(TapMixer, EverySampleKeepsItsPlace) {
    TapMixer mixer(16, 16, 0);
    std::vector<float> out;
    const float two[] = {1, 2};
    mixer.push(1, two, 2, 0);
    mixer.pull(4, out);
    EXPECT_EQ(out, (std::vector<float>{1, 2, 0, 0}));
    const float late[] = {3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(mixer.push(1, late, 7, 2).hole, 0) << "follows on from the last";
    EXPECT_EQ(mixer.pull(3), (std::vector<float>{5, 6, 7})) << "3 and 4 came for frames already mixed";
    EXPECT_EQ(mixer.queued(1), 2u);
    EXPECT_EQ(mixer.push(1, two, 2, 12).hole, 3) << "frames 9 to 11 never came";
    EXPECT_EQ(mixer.queued(1), 7u);
    EXPECT_EQ(mixer.pull(7), (std::vector<float>{8, 9, 0, 0, 0, 1, 2}));
    // Early: it waits for its place, and the mix need not wait for it.
    mixer.push(2, two, 2, 16);
    EXPECT_EQ(mixer.queued(2), 4u);
    EXPECT_EQ(mixer.mixable(10, 0, {2, 3}), 0u) << "a stream that never sent has nothing";
    EXPECT_EQ(mixer.mixable(10, 0, {2}), 4u);
    EXPECT_EQ(mixer.mixable(3, 0, {2}), 3u);
    EXPECT_EQ(mixer.mixable(10, 6, {2}), 6u);
    EXPECT_EQ(mixer.pull(4), (std::vector<float>{0, 0, 1, 2}));
    // Placed over what the stream sent already: after it.
    EXPECT_EQ(mixer.push(2, late, 3, 17), TapMixer::Pushed{});
    EXPECT_EQ(mixer.pull(3), (std::vector<float>{3, 4, 5}));
}

} // namespace
} // namespace zelto
