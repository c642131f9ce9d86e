// The ring's authentication replies: every parser either refuses a reply
// with its own failure or returns values that keep their layout's rules.
#include <cstddef>
#include <cstdint>

#include "ring/ring_auth.h"
#include "support/text.h"

using namespace zelto;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename F>
void tolerate(F&& parse) {
    try {
        parse();
    } catch (const RingAuth::Failure&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteView reply(data, size);
    if (auto text = RingAuth::rejection(reply)) check(isValidUtf8(*text));
    tolerate([&] { check(isValidUtf8(RingAuth::boundUser(reply))); });
    tolerate([&] {
        auto r = RingAuth::challengeReply(reply);
        if (auto* c = std::get_if<RingAuth::Challenge>(&r)) {
            check(c->nonce.size() == 32 && c->proof.size() == 64);
            // A valid challenge always makes a payload or a refused proof.
            tolerate([&] {
                auto payload = RingAuth::startPayload(Secret("k"), {"sn", "00:00:00:00:00:00", "d"}, *c);
                check(payload.size() == 103);
            });
        }
    });
    tolerate([&] {
        auto id = RingAuth::identity(reply);
        check(!id.sn.empty() && !id.deviceID.empty() && id.mac.size() == 17);
    });
    tolerate([&] { RingAuth::proofReply(reply); });
    return 0;
}
