/*
 * Checks the store that answers audio property reads and the simulated audio IO's bookkeeping of
 * taps, aggregate devices and procedures. The store tests go from copying a value into a sized
 * buffer, through lookup by scope and element, to change sets that are fired at listeners on
 * executors. Firing only queues a delivery and running the simulated runtime carries it out, so
 * the order of fire, remove and run matters. The last test follows ids through creation and
 * destruction to see which calls must then fail.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/audio_property_store.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_audio_io.h"
#include "runtime/sim_runtime.h"

namespace zelto {
namespace {

using Value = AudioPropertyStore::Value;

TEST(AudioPropertyStore, ReadsHonourTheBufferAndTheKindOfValue) {
    const Value scalar = Value::scalar(7);
    const Value list = Value::list({1, 2, 3});
    const Value text = Value::string("Built-in");
    struct Case {
        const char* name;
        const Value* value;
        uint32_t room; // bytes offered
        AudioStatus status;
        std::vector<uint32_t> read;
    };
    // Lists are cut to whole 4-byte entries, scalars are not: 11 bytes hold two entries (11 / 4 =
    // 2) and the size comes back as 8, while a scalar offered 3 bytes is an error. A list offered
    // nothing still succeeds, with size 0.
    const Case cases[] = {
        {"scalar", &scalar, 4, audio::kNoError, {7}},
        {"scalar with room to spare", &scalar, 16, audio::kNoError, {7}},
        {"scalar without room", &scalar, 3, audio::kBadPropertySizeError, {}},
        {"list, whole", &list, 12, audio::kNoError, {1, 2, 3}},
        {"list, as many whole entries as fit", &list, 11, audio::kNoError, {1, 2}},
        {"list, no room", &list, 0, audio::kNoError, {}},
        {"string read as data", &text, 64, audio::kIllegalOperationError, {}},
        {"no such property", nullptr, 64, audio::kUnknownPropertyError, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 16 words are 64 bytes, the largest room in the table.
        uint32_t buffer[16] = {};
        // Goes in as the bytes offered and comes back as the bytes written.
        uint32_t size = c.room;
        EXPECT_EQ(AudioPropertyStore::data(c.value, size, buffer), c.status);
        if (c.status != audio::kNoError) continue;
        EXPECT_EQ(size, c.read.size() * sizeof(uint32_t));
        EXPECT_EQ(std::vector<uint32_t>(buffer, buffer + size / sizeof(uint32_t)), c.read);
    }
    uint32_t size = 0;
    EXPECT_EQ(AudioPropertyStore::size(&list, size), audio::kNoError);
    EXPECT_EQ(size, 12u);
    // Text has a reader of its own, so both size() and data() refuse it.
    EXPECT_EQ(AudioPropertyStore::size(&text, size), audio::kIllegalOperationError);
    std::string read;
    EXPECT_EQ(AudioPropertyStore::string(&text, read), audio::kNoError);
    EXPECT_EQ(read, "Built-in");
    // The two failures stay distinct: a value of the wrong kind is an illegal operation, an absent
    // one an unknown property.
    EXPECT_EQ(AudioPropertyStore::string(&scalar, read), audio::kIllegalOperationError);
    EXPECT_EQ(AudioPropertyStore::string(nullptr, read), audio::kUnknownPropertyError);
}

TEST(AudioPropertyStore, AScopeWithoutAValueReadsTheGlobalScalarNeverTheGlobalList) {
    AudioPropertyStore store;
    const AudioObjectID device = 100;
    store.replace({{{device, audio::kDeviceIsAlive, audio::kScopeGlobal}, Value::scalar(1)},
                   {{device, audio::kDeviceStreams, audio::kScopeGlobal}, Value::list({5})},
                   {{device, audio::kDeviceStreams, audio::kScopeOutput}, Value::list({})}});
    // The input scope has no entry, so the global scalar answers. Comparing addresses shows that
    // the stored value itself is returned, and relies on the alive entry being first in the
    // store's order.
    EXPECT_EQ(store.find(device, {audio::kDeviceIsAlive, audio::kScopeInput, 0}), &store.values().begin()->second);
    EXPECT_EQ(store.find(device, {audio::kDeviceStreams, audio::kScopeInput, 0}), nullptr);
    // An empty list is a value in its own right: the output scope gives a pointer to no words,
    // where the input scope above gave nullptr.
    ASSERT_NE(store.find(device, {audio::kDeviceStreams, audio::kScopeOutput, 0}), nullptr);
    EXPECT_TRUE(store.find(device, {audio::kDeviceStreams, audio::kScopeOutput, 0})->words.empty());
    // The scope matches exactly here, yet element 1 finds nothing: the fallback is for scopes, not
    // for elements.
    EXPECT_EQ(store.find(device, {audio::kDeviceIsAlive, audio::kScopeGlobal, 1}), nullptr);
}

struct StoreListeners : ::testing::Test {
    SimRuntime rt;
    std::shared_ptr<Executor> a = rt.makeQueue("a");
    std::shared_ptr<Executor> b = rt.makeQueue("b");
    AudioPropertyStore store;
    std::vector<std::string> heard;

    // Each call makes a new block, so a test keeps the pointer it added in order to remove that
    // same listener later.
    AudioListenerBlock listener(std::string name) {
        return std::make_shared<const std::function<void(AudioObjectID, const std::vector<AudioPropertyAddress>&)>>(
            [this, name](AudioObjectID, const std::vector<AudioPropertyAddress>&) { heard.push_back(name); });
    }
};

TEST_F(StoreListeners, ChangesAndRemovalsFireLaterAndARemovedListenerNeverHears) {
    const AudioPropertyAddress alive{audio::kDeviceIsAlive, audio::kScopeGlobal, 0};
    const AudioPropertyAddress name{audio::kObjectName, audio::kScopeGlobal, 0};
    auto onAlive = listener("alive");
    auto onName = listener("name");
    auto onOther = listener("other element");
    ASSERT_EQ(store.addListener(true, 100, alive, a, onAlive), audio::kNoError);
    ASSERT_EQ(store.addListener(true, 100, name, b, onName), audio::kNoError);
    ASSERT_EQ(store.addListener(true, 100, {audio::kDeviceIsAlive, audio::kScopeGlobal, 1}, a, onOther),
              audio::kNoError);
    EXPECT_EQ(store.addListener(false, 101, alive, a, onAlive), audio::kBadObjectError);
    // The missing queue is reported ahead of the unknown object: the same call with a queue gives
    // kBadObjectError.
    EXPECT_EQ(store.addListener(false, 101, alive, nullptr, onAlive), audio::kIllegalOperationError);
    EXPECT_EQ(store.addListener(true, 100, alive, a, nullptr), audio::kIllegalOperationError);
    // The three refused calls left no entry behind.
    EXPECT_EQ(store.listenerCount(), 3u);

    // replace() swaps the table and returns what changed, and fire() queues a delivery for the
    // matching listeners. The listener on element 1 is not among them.
    store.fire(store.replace({{{100, audio::kDeviceIsAlive, audio::kScopeGlobal}, Value::scalar(1)},
                              {{100, audio::kObjectName, audio::kScopeGlobal}, Value::string("Mic")}}));
    EXPECT_TRUE(heard.empty());
    rt.runUntilIdle();
    // The two listeners are on different queues, so the test does not depend on which is heard
    // first.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"alive", "name"}));

    // The same values fire nothing; a value that went away fires.
    heard.clear();
    // The name is left out of the new table and so counts as removed, while the alive value is
    // still 1 and counts as unchanged.
    store.fireGrouped(store.replace({{{100, audio::kDeviceIsAlive, audio::kScopeGlobal}, Value::scalar(1)}}));
    rt.runUntilIdle();
    EXPECT_EQ(heard, std::vector<std::string>{"name"});

    // A delivery already queued is dropped once its listener is removed.
    heard.clear();
    // notify() needs no change of value. The removal has to come before runUntilIdle, or the
    // delivery would already have been made.
    store.notify(100, alive);
    EXPECT_EQ(store.removeListener(100, alive, a, onAlive), audio::kNoError);
    EXPECT_EQ(store.removeListener(100, alive, a, onAlive), audio::kIllegalOperationError);
    EXPECT_EQ(store.removeListener(100, name, a, onName), audio::kIllegalOperationError); // another queue
    rt.runUntilIdle();
    EXPECT_TRUE(heard.empty());
    // The name listener and the one on element 1 remain, since the failed removals took nothing
    // away.
    EXPECT_EQ(store.listenerCount(), 2u);
}

// Object 1 is unchanged, 2 is gone, 3 goes from "c" to "C" and 4 is new. So 3 and 4 count either
// way, and 2 only when the predicate returns true for its key.
TEST(AudioPropertyStoreChanges, ARemovalCountsOnlyWhereTheOwnerSaysSo) {
    AudioPropertyStore::Values before = {{{1, audio::kObjectName, audio::kScopeGlobal}, Value::string("a")},
                                         {{2, audio::kObjectName, audio::kScopeGlobal}, Value::string("b")},
                                         {{3, audio::kObjectName, audio::kScopeGlobal}, Value::string("c")}};
    AudioPropertyStore::Values after = {{{1, audio::kObjectName, audio::kScopeGlobal}, Value::string("a")},
                                        {{3, audio::kObjectName, audio::kScopeGlobal}, Value::string("C")},
                                        {{4, audio::kObjectName, audio::kScopeGlobal}, Value::string("d")}};
    auto keep = [](const AudioPropertyStore::Key&) { return false; };
    auto all = [](const AudioPropertyStore::Key&) { return true; };
    // The set is ordered by key, so the ids come out ascending and can be compared with a plain
    // list.
    auto objects = [](const std::set<AudioPropertyStore::Key>& keys) {
        std::vector<AudioObjectID> out;
        for (auto& k : keys) out.push_back(k.object);
        return out;
    };
    EXPECT_EQ(objects(AudioPropertyStore::changes(before, after, keep)), (std::vector<AudioObjectID>{3, 4}));
    EXPECT_EQ(objects(AudioPropertyStore::changes(before, after, all)), (std::vector<AudioObjectID>{2, 3, 4}));
}

TEST(SimAudioIOTables, AnAggregateDeviceGoesWithItsProceduresAndProceduresBelongToTheirDevice) {
    SimRuntime rt;
    auto hardware = std::make_shared<SimAudioHardware>();
    auto io = std::make_shared<SimAudioIO>(hardware, rt.clock());
    auto queue = rt.makeQueue("io");
    int buffers = 0;
    AudioObjectID tap = 0, device = 0, other = 0;
    ASSERT_EQ(io->createProcessTap({{}, true, "tap-uuid", "tap"}, tap), audio::kNoError);
    // Both aggregates name the tap by its uuid string, not by the id that createProcessTap gave.
    ASSERT_EQ(io->createAggregateDevice({"agg", "agg-uid", true, false, {"tap-uuid"}}, device), audio::kNoError);
    ASSERT_EQ(io->createAggregateDevice({"agg2", "agg2-uid", true, false, {"tap-uuid"}}, other), audio::kNoError);
    EXPECT_NE(tap, device);
    AudioIOProcID proc = 0, kept = 0;
    ASSERT_EQ(io->createIOProcID(device, queue, [&](const AudioBufferList&, uint64_t) { ++buffers; }, proc),
              audio::kNoError);
    ASSERT_EQ(io->createIOProcID(other, queue, [](const AudioBufferList&, uint64_t) {}, kept), audio::kNoError);
    // The procedure exists but was made on the other device, so the id alone is not enough to
    // start or destroy it.
    EXPECT_EQ(io->startDevice(other, proc), audio::kBadObjectError);
    EXPECT_EQ(io->destroyIOProcID(other, proc), audio::kBadObjectError);
    ASSERT_EQ(io->startDevice(device, proc), audio::kNoError);
    // Simulated time, not a sleep. Only some delivery is required, so the test does not fix the
    // buffer size or rate.
    rt.advance(0.05);
    EXPECT_GT(buffers, 0);

    // Destroyed while its procedure is still running: that procedure must stop and vanish with it,
    // which leaves only kept in the count.
    ASSERT_EQ(io->destroyAggregateDevice(device), audio::kNoError);
    EXPECT_EQ(io->procCount(), 1u);
    EXPECT_EQ(io->runningProcCount(), 0u);
    const int before = buffers;
    rt.advance(0.05);
    EXPECT_EQ(buffers, before);
    EXPECT_EQ(io->destroyAggregateDevice(device), audio::kBadObjectError);
    EXPECT_EQ(io->destroyIOProcID(device, proc), audio::kBadObjectError);
    // The tap can go although the second aggregate, which still exists, was created with it.
    EXPECT_EQ(io->destroyProcessTap(tap), audio::kNoError);
    EXPECT_EQ(io->destroyProcessTap(tap), audio::kBadObjectError);
    EXPECT_EQ(io->destroyIOProcID(other, kept), audio::kNoError);
    EXPECT_EQ(io->procCount(), 0u);
}

} // namespace
} // namespace zelto
