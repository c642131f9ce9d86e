// Any line the parent may write: the parser must never crash, what it
// accepts must keep the limits the services rely on, and the fast parser
// must give what the tree parser gives, line for line. The same bytes as an
// event's text must still give one valid JSON line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/helper_command.h"
#include "protocol/helper_event.h"
#include "support/text.h"

using namespace zelto;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkLimits(const HelperCommand& command) {
    if (auto* lines = command.get<HelperCommand::LiveLines>())
        check(lines->lines.size() <= HelperCommand::liveLinesLimit);
    if (auto* pill = command.get<HelperCommand::PillPlace>()) {
        check(pill->along >= 0 && pill->along <= 1);
        if (pill->display) check(pill->display->width > 0 && pill->display->height > 0);
    }
    if (auto* dictation = command.get<HelperCommand::Dictation>()) {
        auto& value = dictation->command.value;
        if (auto* guard = std::get_if<DictationCommand::WatchReturnGuard>(&value))
            check(!guard->requestID.empty() && graphemeCount(guard->requestID) <= 128);
        if (auto* guard = std::get_if<DictationCommand::CancelReturnGuard>(&value))
            check(!guard->requestID.empty() && graphemeCount(guard->requestID) <= 128);
        if (auto* press = std::get_if<DictationCommand::PressReturn>(&value)) check(!press->requestID.empty());
    }
    if (auto* ring = command.get<HelperCommand::Ring>()) {
        if (auto* g = std::get_if<RingCommand::Gestures>(&ring->command.value))
            check(validGestureMap(g->map) && !g->configurationID.empty() &&
                  g->configurationID.size() <= 128);
        if (auto* c = std::get_if<RingCommand::Connect>(&ring->command.value))
            check(isUuidText(c->deviceID));
        if (auto* a = std::get_if<RingCommand::Auth>(&ring->command.value)) check(!a->bindKey.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // As the reader hands a line over: where it lies, with bytes after it.
    static HelperCommandParser parser;
    std::string padded(bytes);
    padded.append(HelperCommandParser::padding, '"');
    auto command = parser.parse(std::string_view(padded).substr(0, size), true);
    check(command == HelperCommand::parseTree(bytes));
    check(HelperCommand::parse(bytes) == command);
    if (command) checkLimits(*command);

    const std::string line = HelperEvent(HelperEvent::Error{std::string(bytes)}).line();
    check(line.find('\n') == std::string::npos);
    auto parsed = parseJson(line);
    check(parsed && parsed->is_object() && (*parsed)["type"] == "error");
    return 0;
}
