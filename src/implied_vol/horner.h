#pragma once
// Polynomial evaluation by Horner's rule, from the highest power down. The
// order of operations is fixed (no reassociation, no fused multiply-add), so
// every coefficient table reproduces its results to the last bit.
#include <array>
#include <cstddef>

namespace cpp_core {

// c[0] is the coefficient of the highest power, c[count - 1] the constant term.
inline double horner(const double* c, std::size_t count, double x) {
    double p = c[0];
    for (std::size_t i = 1; i < count; ++i) p = p * x + c[i];
    return p;
}

template <std::size_t N>
inline double horner(const std::array<double, N>& c, double x) {
    static_assert(N >= 1, "a polynomial needs at least one coefficient");
    return horner(c.data(), N, x);
}

}  // namespace cpp_core
