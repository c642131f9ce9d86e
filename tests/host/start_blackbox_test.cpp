// What the built helper loads: the media and drawing libraries and the
// fonts only once a meeting or a panel needs them, not at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>

#include "meeting_run.h"

namespace zelto::testing {
namespace {

// The files the process has mapped whose names contain one of `parts`.
std::set<std::string> mapped(pid_t pid, std::initializer_list<const char*> parts) {
    std::set<std::string> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string file = line.substr(slash);
        for (const char* part : parts)
            if (file.find(part) != std::string::npos) out.insert(part);
    }
    return out;
}

constexpr auto kMedia = {"libavcodec.so", "libavformat.so", "libswresample.so"};
constexpr auto kDrawing = {"libcairo.so", "libpango-1.0.so", "libfontconfig.so", "librsvg-2.so"};
constexpr auto kFont = {"inter-latin-wght-normal.ttf"};

using Start = MeetingBlackBox;

TEST_F(Start, TheMediaAndDrawingLibrariesAndTheFontsLoadOnFirstUse) {
    HelperRun run(data);
    run.enableMeetings(false);
    const pid_t pid = run.h.pid();
    EXPECT_EQ(mapped(pid, kMedia), std::set<std::string>()) << "idle with meetings on";
    EXPECT_EQ(mapped(pid, kDrawing), std::set<std::string>());
    EXPECT_EQ(mapped(pid, kFont), std::set<std::string>());

    // A call is recorded (FFmpeg's encoders) and its pill drawn.
    run.control(kCall);
    run.advance(5.1);
    ASSERT_EQ(ofType(run.events(), "status").size(), 1u);
    EXPECT_EQ(mapped(pid, kMedia), std::set<std::string>(kMedia.begin(), kMedia.end()));
    EXPECT_TRUE(mapped(pid, {"libcairo.so"}).size() == 1) << "the pill is drawn";

    // The live panel shows text: in the theme's fonts, registered on the way.
    ASSERT_EQ(run.press("pill", "pill"), "");
    run.advance(0.5);
    ASSERT_EQ(run.kinds(), std::vector<std::string>{"live"});
    const fs::path pictures = data / "pictures";
    auto reply = run.h.control({{"op", "render"}, {"dir", pictures.string()}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_TRUE(fs::file_size(pictures / "live.png") > 0);
    EXPECT_EQ(mapped(pid, kDrawing), std::set<std::string>(kDrawing.begin(), kDrawing.end()));
    EXPECT_EQ(mapped(pid, kFont), std::set<std::string>(kFont.begin(), kFont.end()));
    EXPECT_EQ(run.shutdown(), 0);
}

TEST(StartOrder, ReadyComesFirstEvenWithAShutdownAlreadyWaiting) {
    // The shutdown is on standard input before the process starts; whether it
    // could overtake the start was a race, so it is run many times, a batch
    // of helpers at once.
    constexpr int kBatches = 3, kAtOnce = 8;
    for (int batch = 0; batch < kBatches; ++batch) {
        std::vector<std::unique_ptr<HelperProcess>> helpers;
        for (int i = 0; i < kAtOnce; ++i) {
            HelperProcess::Options options;
            options.control = false;
            options.input = R"({"type":"shutdown"})" "\n";
            helpers.push_back(std::make_unique<HelperProcess>(options));
        }
        for (auto& h : helpers) {
            std::vector<std::string> types;
            while (auto line = h->readLine()) {
                auto event = parseJson(*line);
                types.push_back(event && event->is_object() ? event->value("type", "") : *line);
            }
            EXPECT_EQ(h->wait(), 0);
            EXPECT_TRUE(std::find(types.begin(), types.end(), "ready") != types.end())
                << "batch " << batch << ": " << ::testing::PrintToString(types);
        }
    }
}

} // namespace
} // namespace zelto::testing
