// The card that asks, after a short meeting, whether it started by mistake:
// the question, its card on screen and the timer that ends it unanswered.
// Lives on the main thread; the controller decides what an answer or the
// end of the question does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/meeting_screen.h"
#include "detection/meeting_session_machine.h"
#include "detection/started_by_mistake.h"
#include "runtime/runtime.h"

namespace zelto {

class MistakenStartCard {
public:
    MistakenStartCard(std::shared_ptr<MeetingScreen> screen, Runtime& runtime);
    ~MistakenStartCard();
    MistakenStartCard(const MistakenStartCard&) = delete;
    MistakenStartCard& operator=(const MistakenStartCard&) = delete;

    // Main queue, when the open question's time is up; the owner closes it.
    std::function<void()> onExpired;

    // Opens the question for `meetingID` and shows its card.
    void ask(const std::string& meetingID, const MeetingPolicy& policy);
    // Shows the open question's card again (the pill moved).
    void redraw();
    // Forgets the question and hides its card.
    void close();
    // The pointer over the card holds the question's expiry.
    void hover(bool hovered);

    const std::optional<StartedByMistakeQuestion>& question() const { return question_; }
    bool isOpen() const { return question_.has_value(); }

private:
    double now() const;
    void scheduleExpiry();
    void expire(double at);

    std::shared_ptr<MeetingScreen> screen_;
    Runtime& runtime_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<StartedByMistakeQuestion> question_;
    TimerHandle timer_;
};

} // namespace zelto
