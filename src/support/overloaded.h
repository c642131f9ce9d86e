// Lambdas joined into one visitor for std::visit.
#pragma once

namespace zelto {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

} // namespace zelto
