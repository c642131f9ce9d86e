// What the user did with a button or link of the live panel.
#pragma once

namespace zelto {

enum class PanelAction {
    pause,
    resume,
    openZelto,
    more,
    end,
    fold,
    open,
    closeEnding,
    alwaysAfter,
    settings,
    backToLive,
    hintSwitch,
    hintDismiss
};

} // namespace zelto
