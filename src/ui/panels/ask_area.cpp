/*
 * Creates the question and follow-up inputs, hands them to the live panel and routes their events.
 * Focus and text changes end in a posted redraw, while submit, paste and escape go on to the
 * owner's callbacks. The inputs are shared with the panel and may outlive this object, so their
 * handlers test alive_ before touching it. The destructor takes back what the constructor gave the
 * panel.
 */
#include "ui/panels/ask_area.h"

#include "platform/platform.h"
#include "ui/ask/pasted_files.h"
#include "ui/panels/live_panel_controller.h"

namespace zelto {

AskArea::AskArea(LivePanelController& panel, Platform& platform, std::filesystem::path pasteFolder)
    : panel_(panel), askField_(std::make_shared<AskInput>(12.5)), followUp_(std::make_shared<AskInput>(12)) {
    for (auto& input : {askField_, followUp_}) {
        input->pasteboard = platform.pasteboard.get();
        input->pasteFolder = pasteFolder;
    }
    wire(askField_, "ask");
    wire(followUp_, "askFollowUp");
    panel_.askField = askField_;
    panel_.followUp = followUp_;
    std::weak_ptr<bool> alive = alive_;
    panel_.onAskUnfocus = [this, alive] {
        if (!alive.lock()) return;
        askField_->focused = false;
        followUp_->focused = false;
        redraw();
    };
}

// The send disc and the ring follow the inputs' flags: drawn again once the
// event that changed them is handled.
void AskArea::redraw() {
    auto state = panel_.viewState();
    if (!state || !state->main) return;
    // Held weakly because the view state may be gone by the time the posted task runs.
    std::weak_ptr<LivePanelViewState> weak = state;
    state->main->post([weak] {
        if (auto s = weak.lock(); s && s->redraw) s->redraw();
    });
}

AskArea::~AskArea() {
    panel_.onAskUnfocus = nullptr;
    panel_.askField.reset();
    panel_.followUp.reset();
}

void AskArea::wire(const std::shared_ptr<AskInput>& input, const std::string& fieldName) {
    std::weak_ptr<bool> alive = alive_;
    // A raw pointer, since a shared one captured in the input's own callbacks would form a cycle
    // and keep the input alive forever.
    AskInput* in = input.get();
    input->onFocus = [this, alive, in] {
        if (!alive.lock()) return;
        FloatingPanel& window = panel_.panel();
        // Permission comes first: makeKeyWindow has an effect only on a panel that allows key
        // status.
        window.setAllowsKey(true);
        window.makeKeyWindow();
        askField_->focused = in == askField_.get();
        followUp_->focused = in == followUp_.get();
        panel_.notes()->setFocused(false);
        redraw();
    };
    input->onEmptyChange = [this, alive] {
        if (alive.lock()) redraw();
    };
    input->becomeFirstResponder = [this, alive, in, fieldName] {
        if (!alive.lock()) return;
        if (auto hosting = panel_.hosting()) hosting->makeFirstResponder(in->field(), fieldName);
    };
    input->onSubmit = [this, alive](const std::string& text) {
        if (alive.lock() && onAskSubmit) onAskSubmit(text);
    };
    input->onPasteFiles = [this, alive, in](const std::vector<AskFile>& files) {
        if (alive.lock() && onAskPaste) return onAskPaste(files);
        // With no owner or no callback to take the files, they are given up here instead of being
        // left behind.
        PastedFiles::discard(files, in->pasteFolder);
    };
    input->onEscape = [this, alive, in] {
        if (alive.lock() && onAskEscape) onAskEscape(in);
    };
}

void AskArea::shown(const MeetingPanel& panel) {
    // The question field also leaves the window while the meeting is ending; the follow-up depends
    // only on a card being there.
    askField_->setInWindow(panel.ask.isField() && !panel.ending);
    followUp_->setInWindow(panel.ask.card().has_value());
}

void AskArea::hidden() {
    askField_->setInWindow(false);
    followUp_->setInWindow(false);
}

} // namespace zelto
