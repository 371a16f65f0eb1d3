#pragma once
// Polynomial evaluation by Horner's rule, from the highest power down. The
// order of operations is fixed (no reassociation, no fused multiply-add), so
// every coefficient table reproduces its results to the last bit.
#include <array>
#include <cstddef>

namespace cpp_core {

// c[0] is the coefficient of the highest power, c[N - 1] the constant term.
template <std::size_t N>
inline double horner(const std::array<double, N>& c, double x) {
    static_assert(N >= 1, "a polynomial needs at least one coefficient");
    double p = c[0];
    for (std::size_t i = 1; i < N; ++i) p = p * x + c[i];
    return p;
}

}  // namespace cpp_core
