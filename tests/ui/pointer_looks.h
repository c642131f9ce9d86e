// What a control draws, as text, for comparing its looks under the pointer.
#pragma once

#include <sstream>
#include <string>

#include "ui/kit/layout.h"

namespace zelto::testing {

// The opacities and paints of the control `name`'s nodes, depth first; empty
// when there is no such control.
inline std::string drawnLook(const kit::View& view, const std::string& name, const kit::PointerState& pointer = {},
                             Size size = {400, kit::infinity}) {
    const kit::LaidOut l = kit::layout(view, size, pointer);
    const kit::LayoutNode* control = kit::findControl(l, name);
    if (!control) return "";
    std::ostringstream out;
    auto paint = [&](const kit::Paint& p) { out << p.name << '@' << p.alpha << ' '; };
    auto walk = [&](auto& self, const kit::LayoutNode& n) -> void {
        if (n.node->kind == kit::Node::Kind::opacity) out << "opacity " << n.node->alpha << ' ';
        if (n.node->fill) paint(*n.node->fill);
        if (n.color) paint(*n.color);
        for (const auto& c : n.children) self(self, c);
    };
    walk(walk, *control);
    return out.str();
}

} // namespace zelto::testing
