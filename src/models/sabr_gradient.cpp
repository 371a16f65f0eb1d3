/*
 * Evaluates Hagan's expansion once on numbers that carry three partial derivatives, so the
 * volatility and its gradient come out of the same pass. The entry point seeds alpha, rho and nu
 * with a unit derivative in slots 0, 1 and 2, and the shared template finds the operators below by
 * argument-dependent lookup. F, K, T and beta stay plain doubles, so no derivative is taken by
 * them.
 */
#include "models/sabr_gradient.h"

#include <cmath>

#include "models/sabr_hagan_exact.h"

namespace cpp_core {

namespace {

// A value with its derivatives by (alpha, rho, nu), carried through Hagan's
// expansion by the chain rule (forward-mode differentiation). Each operator
// forms the value with the plain double operation, so the value part is the
// double routine's result to the last bit.
struct sabr_dual {
    double v;
    double d[3];
    sabr_dual(double value = 0.0) : v(value), d{0.0, 0.0, 0.0} {}  // NOLINT: a constant
    sabr_dual(double value, int seed) : v(value), d{0.0, 0.0, 0.0} { d[seed] = 1.0; }
};

// Chain rule for one argument: v is the finished value, da the outer function's derivative at a.v.
sabr_dual scaled(double v, const sabr_dual& a, double da) {
    sabr_dual r(v);
    for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] * da;
    return r;
}

sabr_dual operator+(const sabr_dual& a, const sabr_dual& b) {
    sabr_dual r(a.v + b.v);
    for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] + b.d[k];
    return r;
}
sabr_dual operator-(const sabr_dual& a, const sabr_dual& b) {
    sabr_dual r(a.v - b.v);
    for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] - b.d[k];
    return r;
}
sabr_dual operator*(const sabr_dual& a, const sabr_dual& b) {
    sabr_dual r(a.v * b.v);
    for (int k = 0; k < 3; ++k) r.d[k] = a.d[k] * b.v + b.d[k] * a.v;
    return r;
}
sabr_dual operator/(const sabr_dual& a, const sabr_dual& b) {
    sabr_dual r(a.v / b.v);
    // Quotient rule written with the quotient itself: for 6/2 with both derivatives 1, (1 - 3*1)/2
    // = -1, the same as (1*2 - 6*1)/4.
    for (int k = 0; k < 3; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
    return r;
}
sabr_dual operator+(const sabr_dual& a, double b) { return a + sabr_dual(b); }
sabr_dual operator+(double a, const sabr_dual& b) { return sabr_dual(a) + b; }
sabr_dual operator-(double a, const sabr_dual& b) { return sabr_dual(a) - b; }
sabr_dual operator*(const sabr_dual& a, double b) { return scaled(a.v * b, a, b); }
sabr_dual operator*(double a, const sabr_dual& b) { return scaled(a * b.v, b, a); }
sabr_dual operator/(const sabr_dual& a, double b) { return scaled(a.v / b, a, 1.0 / b); }

// Comparisons look at the value alone, so the template takes the same branches as with double; a
// NaN value makes them false.
bool operator>=(const sabr_dual& a, double b) { return a.v >= b; }
bool operator<(const sabr_dual& a, double b) { return a.v < b; }
bool operator>(const sabr_dual& a, double b) { return a.v > b; }
sabr_dual sqrt(const sabr_dual& a) {
    const double s = std::sqrt(a.v);
    // s is not zero in this use: the radicand (z - rho)^2 + (1 - rho)(1 + rho) is positive for
    // |rho| < 1.
    return scaled(s, a, 0.5 / s);
}
sabr_dual log1p(const sabr_dual& a) { return scaled(std::log1p(a.v), a, 1.0 / (1.0 + a.v)); }
double value_of(const sabr_dual& a) { return a.v; }

}  // namespace

sabr_vol_gradient sabr_hagan_vol_gradient(double F, double K, double T, double alpha, double beta,
                                          double rho, double nu) {
    const sabr_dual vol = detail::sabr_hagan_exact<sabr_dual>(F, K, T, sabr_dual(alpha, 0), beta,
                                                              sabr_dual(rho, 1), sabr_dual(nu, 2));
    return {vol.v, vol.d[0], vol.d[1], vol.d[2]};
}

}  // namespace cpp_core
