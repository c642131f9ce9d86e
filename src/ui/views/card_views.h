// The small cards beside the pill: the meeting prompt, the started-by-mistake
// question, another call, a capture hint and the audio check. Each reports
// presses through the callbacks it is built with; buttons are named controls.
#pragma once

#include <functional>
#include <string>

#include "detection/meeting_session_machine.h"
#include "ui/kit/image.h"
#include "ui/kit/view.h"
#include "ui/model/health.h"
#include "ui/model/meeting_panel.h"

namespace zelto {

// The one-line capsule frame of the prompt, started-by-mistake and other-call cards.
struct CapsuleCard {
    static constexpr double height = 36;
    static constexpr double extraLeading = 6;
    // Heading · detail, one line at its ideal size.
    static kit::View headingGroup(const std::string& heading, const std::string& detail, bool monospacedDetail = false);
    static kit::View frame(std::vector<kit::View> items, bool blur);
    // A round glyph button with an accessibility label.
    static kit::View glyphButton(const std::string& symbolName, const std::string& label, std::string name,
                                 std::function<void()> action);
};

struct PromptView {
    // Redrawn this often while shown (its countdown).
    static constexpr double redrawEvery = 0.25;
    MeetingPrompt prompt;
    kit::Image icon;
    std::function<void()> onStart, onNotNow, onContinue, onMore;
    bool blur = true;

    // Whole seconds left at `now`, at least 1; none without a countdown.
    static std::optional<long long> countdown(const MeetingPrompt& prompt, double now);
    kit::View body(const kit::Environment& env) const;
};

struct StartedByMistakeView {
    std::function<void()> onDiscard, onKeep, onClose;
    bool blur = true;
    kit::View body(const kit::Environment& env) const;
};

struct OtherCallView {
    std::string title;
    std::string detail;
    std::function<void()> onSeparate, onClose;
    bool blur = true;
    kit::View body(const kit::Environment& env) const;
};

struct HintView {
    static constexpr double width = 280;
    HealthProblem problem;
    std::function<void()> onAction, onNotNow;
    kit::View body(const kit::Environment& env) const;
};

struct AudioCheckView {
    AudioCheck check;
    std::function<void(AudioCheck::Action)> onAction;
    // The control name of an action's button.
    static std::string controlName(AudioCheck::Action action);
    kit::View body(const kit::Environment& env) const;
};

// The capsule beside the pill after a meeting: the notes are being written,
// then ready, with Open and close; its context menu offers the same two.
struct NotesEndingCapsule {
    NotesEnding ending = NotesEnding::writing;
    std::function<void()> onOpen, onClose;
    bool blur = true;
    kit::View body(const kit::Environment& env) const;
};

} // namespace zelto
