/*
 * Keeps one open question, shows its card and runs the timer that ends it unanswered. Asking sets
 * a due time, and each hover change sets the timer again. When time is up the owner hears through
 * onExpired; the question stays open until close() drops it with its timer and card.
 */
#include "controller/mistaken_start_card.h"

#include <algorithm>

namespace zelto {

MistakenStartCard::MistakenStartCard(std::shared_ptr<MeetingScreen> screen, Runtime& runtime)
    : screen_(std::move(screen)), runtime_(runtime) {}

MistakenStartCard::~MistakenStartCard() { timer_.cancel(); }

double MistakenStartCard::now() const { return runtime_.clock().wall(); }

void MistakenStartCard::ask(const std::string& meetingID, const MeetingPolicy& policy) {
    StartedByMistakeQuestion q;
    q.meetingID = meetingID;
    q.resumesWith = policy.askResumesWith;
    q.expiresAt = now() + policy.askFor;
    question_ = q;
    redraw();
    scheduleExpiry();
}

void MistakenStartCard::redraw() {
    if (question_) screen_->showMistakeCard();
}

void MistakenStartCard::close() {
    question_.reset();
    timer_.cancel();
    timer_ = TimerHandle();
    screen_->hideMistakeCard();
}

void MistakenStartCard::hover(bool hovered) {
    if (question_) question_->hold(hovered, now());
    scheduleExpiry();
}

void MistakenStartCard::scheduleExpiry() {
    timer_.cancel();
    timer_ = TimerHandle();
    if (!question_ || !question_->expiresAt) return;
    // A due time already past means no wait: due at 100 with the clock at 103 gives 0, not -3.
    double delay = std::max(0.0, *question_->expiresAt - now());
    // The posted task holds only a weak reference, so it can tell that the card is gone before
    // touching a member.
    std::weak_ptr<bool> alive = alive_;
    timer_ = runtime_.main().postAfter(delay, [this, alive] {
        if (!alive.lock()) return;
        expire(now());
        // The wall clock can read a hair before the due time when the
        // timer fires: an open question waits for its time again.
        if (question_) scheduleExpiry();
    });
}

void MistakenStartCard::expire(double at) {
    if (!question_ || !question_->isExpired(at)) return;
    if (onExpired) onExpired();
}

} // namespace zelto
