// Callbacks a unit hands out hold it weakly: once `alive` is gone they do nothing.
#pragma once

#include <memory>
#include <utility>

namespace zelto {

template <class F>
auto weakly(const std::shared_ptr<bool>& alive, F fn) {
    std::weak_ptr<bool> token = alive;
    return [token, fn = std::move(fn)](auto&&... args) {
        if (token.lock()) fn(std::forward<decltype(args)>(args)...);
    };
}

} // namespace zelto
