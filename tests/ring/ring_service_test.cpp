/*
 * Drives the service through a fake link and checks two lists: the calls that reached a link and
 * the event lines that came out. Commands enter as JSON through send and are handed to the
 * service, which asks the factory passed to its constructor for a link when it needs one. What a
 * fake emits travels back through the gate it was given, so a test can tell whether a replaced
 * link is still heard. The generation string joins both directions: a fake stamps it on its status
 * events, and some commands must carry the current one to have an effect.
 */
#include "ring/ring_ble_service.h"

#include <gtest/gtest.h>

#include "protocol/helper_event.h"
#include "protocol/ring_command.h"

namespace zelto {
namespace {

// Records what the service asks of it; emits on request.
class FakeLink : public RingLinkControl {
public:
    // Parameters and members share names. Inside the initializers the plain name means the
    // parameter, so the moves take from the arguments.
    FakeLink(std::string generation, RingBLEService::Emit emit)
        : generation(std::move(generation)), emit(std::move(emit)) {}

    // The service learns from this flag whether a link can be reused. Tests also set it directly
    // to get a closed link that has announced nothing.
    bool isClosed() const override { return closed; }
    void connect(const std::string& id) override { calls.push_back("connect " + id); }
    void scan() override { calls.push_back("scan"); }
    // The call is recorded even on a closed link, but the event and the callback happen once.
    // closed is set before either goes out, so code that calls back in from there already sees a
    // closed link. onClosed is emptied before it runs, so it cannot run twice.
    void close(const std::string& reason, bool blocked) override {
        calls.push_back("close " + reason);
        if (closed) return;
        closed = true;
        say("disconnected", reason);
        if (auto done = std::exchange(onClosed, nullptr)) done();
    }
    // An open link only records the request, so the test decides when closing finishes by calling
    // close itself. On a link that is already closed no later close would run the callback, so it
    // runs here.
    void disableAndClose() override {
        calls.push_back("disableAndClose");
        if (closed) {
            if (auto done = std::exchange(onClosed, nullptr)) done();
        }
    }
    void accept(const std::string& c, const std::string& id) override {
        calls.push_back("accept " + c + " " + id);
    }
    void stop(const std::string& c) override { calls.push_back("stop " + c); }
    void configureGestures(const std::vector<uint8_t>&, const std::string& c) override {
        calls.push_back("gestures " + c);
    }
    void start(const std::optional<std::string>& c) override {
        calls.push_back("start " + c.value_or("-"));
    }
    void discardReceipt() override { calls.push_back("discardReceipt"); }
    // Records the length of the key rather than its text: the bindKey "secret" becomes "key of 6".
    void answerAuth(std::variant<Secret, RingAuth::Failure> answer) override {
        if (auto* key = std::get_if<Secret>(&answer))
            calls.push_back("key of " + std::to_string(key->size()));
        else
            calls.push_back("refused " + std::get<RingAuth::Failure>(answer).text());
    }
    void setStandby(bool enabled) override { calls.push_back(enabled ? "standby on" : "standby off"); }

    // Uses the fake's own generation, so a replaced link keeps speaking under its old one.
    void say(const std::string& state, std::optional<std::string> reason = {}) {
        emit(HelperEvent::Ring{RingEvent::Status{generation, state, reason}});
    }

    std::string generation;
    RingBLEService::Emit emit;
    bool closed = false;
    std::vector<std::string> calls;
};

class RingServiceTest : public ::testing::Test {
protected:
    RingServiceTest()
        : service([this](const HelperEvent& e) { lines.push_back(e.line()); },
                  [this](const std::string& generation, RingBLEService::Emit gate) {
                      auto link = std::make_shared<FakeLink>(generation, std::move(gate));
                      // The fixture shares ownership, so a link that the service has let go can
                      // still be inspected and made to speak.
                      links.push_back(link);
                      return link;
                  }) {}

    // The text must be valid JSON, since the parse result is dereferenced unchecked. ASSERT_TRUE
    // returns from send only, so after a refused command the test is marked failed but carries on.
    void send(const std::string& json) {
        auto command = RingCommand::fromJson(*parseJson(json));
        ASSERT_TRUE(command) << json;
        service.handle(*command);
    }
    std::string withGeneration(const std::string& json, const std::string& generation) {
        auto object = *parseJson(json);
        object["generation"] = generation;
        return dumpJson(object);
    }

    // Both lists are declared before service. Members are built in this order and destroyed in
    // reverse, so the lists exist for as long as the service's callbacks may push to them.
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<FakeLink>> links;
    RingBLEService service;
};

const char* kConnect =
    R"({"action":"connect","deviceId":"5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5D"})";

TEST_F(RingServiceTest, NothingReachesALinkBeforeOneIsMade) {
    for (const char* json : {R"({"action":"disconnect"})", R"({"action":"accept","captureId":"c","id":"d"})",
                             R"({"action":"stop","captureId":"c"})"})
        send(json);
    // Carries the current generation, so the missing link is the only reason for it to have no
    // effect.
    send(withGeneration(R"({"action":"standby","enabled":false})", service.generation()));
    EXPECT_TRUE(links.empty());
    bool done = false;
    // With no link to wait for, the callback has run by the time shutdown returns.
    service.shutdown([&] { done = true; });
    EXPECT_TRUE(done);
}

TEST_F(RingServiceTest, ScanReusesAnOpenLinkAndReplacesAClosedOne) {
    send(R"({"action":"scan"})");
    send(R"({"action":"scan"})");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]->calls, (std::vector<std::string>{"scan", "scan"}));
    // No disconnected event is emitted here, so the next scan has to find out through isClosed.
    links[0]->closed = true;
    send(R"({"action":"scan"})");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_NE(links[1]->generation, links[0]->generation);
}

TEST_F(RingServiceTest, ConnectReplacesTheLinkAndSilencesTheOldOne) {
    send(R"({"action":"scan"})");
    auto first = links[0];
    send(kConnect);
    ASSERT_EQ(links.size(), 2u);
    auto second = links[1];
    EXPECT_EQ(first->calls.back(), "close replaced");
    // The close went out under the old generation, before the new link existed.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(first->generation), std::string::npos);
    EXPECT_NE(lines[0].find("replaced"), std::string::npos);
    EXPECT_EQ(second->calls, (std::vector<std::string>{"connect 5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5D"}));
    EXPECT_EQ(service.generation(), second->generation);

    // The gate of the old generation swallows this event, so the count stays at 1. The same call
    // on the second link raises it to 2.
    first->say("ready");
    EXPECT_EQ(lines.size(), 1u);
    second->say("connecting");
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(RingServiceTest, GenerationCheckedCommandsNeedTheCurrentGeneration) {
    send(kConnect);
    auto link = links[0];
    const std::string current = service.generation();
    // The stale round must leave no trace. The exact list below holds one connect, six calls from
    // the current round and the two unchecked commands, so a stale command that got through would
    // show up as an extra entry.
    for (const std::string& generation : {std::string("stale"), current}) {
        send(withGeneration(R"({"action":"gestures","map":[3,1,2,3]})", generation));
        send(withGeneration(R"({"action":"start"})", generation));
        send(withGeneration(R"({"action":"auth","bindKey":"secret"})", generation));
        send(withGeneration(R"({"action":"authReject","reason":"server_unbound"})", generation));
        send(withGeneration(R"({"action":"standby","enabled":false})", generation));
        send(withGeneration(R"({"action":"discardReceipt"})", generation));
    }
    // accept and stop carry no generation.
    send(R"({"action":"accept","captureId":"c","id":"d"})");
    send(R"({"action":"stop","captureId":"c"})");
    // The gestures command names no capture and arrives as "legacy", while a start without one
    // arrives empty and is recorded as "-".
    EXPECT_EQ(link->calls, (std::vector<std::string>{
                               "connect 5A6B7C8D-1E2F-4A3B-8C9D-0E1F2A3B4C5D", "gestures legacy",
                               "start -", "key of 6", "refused server_unbound", "standby off",
                               "discardReceipt", "accept c d", "stop c"}));
}

TEST_F(RingServiceTest, ShutdownWaitsForTheLinkToClose) {
    send(kConnect);
    // A counter rather than a flag, so a callback that ran twice would fail the last check.
    int done = 0;
    service.shutdown([&] { ++done; });
    EXPECT_EQ(links[0]->calls.back(), "disableAndClose");
    EXPECT_EQ(done, 0);
    links[0]->close("manual", false);
    EXPECT_EQ(done, 1);
}

} // namespace
} // namespace zelto
