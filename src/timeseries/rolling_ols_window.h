#pragma once
// What every rolling-OLS path shares: the usable-row test, the choice of each
// window's reference row, the solve of the 3x3 normal equations and the fit
// quality, and the scalar fit of one window.
#include <cmath>
#include <cstdint>

#include "timeseries/rolling_ols.h"
#include "timeseries/strided_view.h"

namespace cpp_core::rolling_ols_detail {

constexpr std::int32_t least_rows = 3;      // fewer usable rows never make a fit
constexpr double singular_det = 1e-12;      // |det| below this: no fit
// r2 is reported as 1.0 when SST <= count·2^-52·Syy, Syy the window's sum of
// squared deviations from its reference y: y does not vary beyond the
// rounding of the sums (for a window whose y are all equal both sides are 0).
constexpr double rounding_unit = 0x1p-52;
// Windows ending at rows first + span·t .. first + span·t + span - 1 share
// their reference row when they can (see reference_row); span is the largest
// power of two up to this cap that is no longer than the window.
constexpr std::int32_t max_reference_span = 32;

// Every sum runs over deviations from one of the window's own usable rows, the
// reference, so sums of squares and products do not cancel when the series
// sit far from zero. The fit is the same in exact arithmetic: a unit upper
// triangular change of variables, with the ridge penalty carried through it
// (solve_shifted below).

// Sums over the usable rows of one window, of deviations from the reference:
// one window (T = double) or one window per vector lane. E counts the rows
// (as 1.0 per row).
template <class T>
struct window_sums_of {
    T E{};
    T Sx1{}, Sx2{};
    T Sx1x1{}, Sx1x2{}, Sx2x2{};
    T Sy{}, Sx1y{}, Sx2y{}, Syy{};
};
using window_sums = window_sums_of<double>;

// A row takes part in a window only when y, x1 and x2 are all finite. The
// three tests have no side effects, so they are combined without branches.
inline bool is_usable(double y, double x1, double x2) {
    return std::isfinite(y) & std::isfinite(x1) & std::isfinite(x2);
}

// y, x1 and x2 are the row's deviations from the reference.
inline void add_row(window_sums& s, double y, double x1, double x2) {
    s.E += 1.0;
    s.Sx1 += x1;
    s.Sx2 += x2;
    s.Sx1x1 += x1 * x1;
    s.Sx1x2 += x1 * x2;
    s.Sx2x2 += x2 * x2;
    s.Sy += y;
    s.Sx1y += x1 * y;
    s.Sx2y += x2 * y;
    s.Syy += y * y;
}

inline std::int32_t reference_span(std::int32_t window) {
    std::int32_t span = 1;
    while (span < max_reference_span && span <= window / 2) span *= 2;
    return span;
}

// The last usable row in from..to (scanning down from `to`), or -1.
inline std::int64_t last_usable_row(const strided_view& y, const strided_view& x1,
                                    const strided_view& x2, std::int64_t from, std::int64_t to) {
    for (std::int64_t k = to; k >= from; --k)
        if (is_usable(y[k], x1[k], x2[k])) return k;
    return -1;
}

// The reference row of the window ending at row i (first = window - 1 is the
// first row with a whole window): the last usable row of the window at or
// before the anchor (the last row of the first window of i's span); failing that, the first usable
// row after the anchor; -1 when the window has no usable row. All windows of a
// span share the row whenever it lies in the span's last window.
inline std::int64_t reference_row(const strided_view& y, const strided_view& x1,
                                  const strided_view& x2, std::int64_t i, std::int64_t first,
                                  std::int32_t window, std::int32_t span) {
    const std::int64_t anchor = first + (i - first) / span * span;
    const std::int64_t k = last_usable_row(y, x1, x2, i - window + 1, anchor);
    if (k >= 0) return k;
    for (std::int64_t r = anchor + 1; r <= i; ++r)
        if (is_usable(y[r], x1[r], x2[r])) return r;
    return -1;
}

// The coefficients of one window (T = double) or of one window per vector lane
// (T = a GCC vector of doubles), from the window's sums. The grouping of every
// product and sum is part of the result, and sharing it is what keeps every
// path bit-identical. Always inlined, and by reference, so that no copy is
// built for another instruction set than its caller's.
template <class T>
struct window_fit {
    T det, a, b1, b2;
    T a_shifted;  // intercept of the shifted problem: the fit at the reference
};

// The normal matrix of the shifted problem is inverted through its adjugate.
template <class T>
[[gnu::always_inline]] inline void solve_window(const T& E, const T& Sx1, const T& Sx2,
                                                const T& Sx1x1, const T& Sx1x2, const T& Sx2x2,
                                                const T& Sy, const T& Sx1y, const T& Sx2y,
                                                window_fit<T>& f) {
    const T c00 = Sx2x2 * Sx1x1 - Sx1x2 * Sx1x2;
    const T t1 = Sx2x2 * Sx1;
    const T t2 = Sx1x2 * Sx2;
    const T c02 = Sx1x2 * Sx1 - Sx1x1 * Sx2;
    f.det = (E * c00 - (t1 - t2) * Sx1) + c02 * Sx2;
    const T inv = 1.0 / f.det;
    const T i01 = (t2 - t1) * inv;
    const T i02 = inv * c02;
    const T i12 = (Sx2 * Sx1 - Sx1x2 * E) * inv;
    f.a_shifted = ((inv * c00) * Sy + i01 * Sx1y) + i02 * Sx2y;
    f.b1 = (((Sx2x2 * E - Sx2 * Sx2) * inv) * Sx1y + i01 * Sy) + i12 * Sx2y;
    f.b2 = ((Sx1x1 * E - Sx1 * Sx1) * inv) * Sx2y + (i02 * Sy + i12 * Sx1y);
}

// The fit of the original problem, min |y - a - b1·x1 - b2·x2|^2 +
// ridge·(a^2 + b1^2 + b2^2), from the sums of deviations u = x - r, v = y - r0.
// With s = a + b1·r1 + b2·r2 - r0 the residuals are v - s - b1·u1 - b2·u2 and
// (a, b1, b2) = T·(s, b1, b2) + (r0, 0, 0), T unit upper triangular with first
// row (1, -r1, -r2). The penalty ridge·|T·θ + r0·e0|^2 adds ridge·T'T to the
// normal matrix and subtracts ridge·r0·T'e0 from the right-hand side; its
// determinant is that of the unshifted damped matrix, since det T = 1. A ridge
// of +0.0 changes no sum: each starts at +0.0, so is never -0.0, and every
// term added is a signed zero (the reference values are finite).
template <class T>
[[gnu::always_inline]] inline void solve_shifted(const window_sums_of<T>& s, const T& ridge,
                                                 const T& r0, const T& r1, const T& r2,
                                                 window_fit<T>& f) {
    const T lr0 = ridge * r0, lr1 = ridge * r1, lr2 = ridge * r2;
    solve_window(s.E + ridge, s.Sx1 - lr1, s.Sx2 - lr2, s.Sx1x1 + (ridge + lr1 * r1),
                 s.Sx1x2 + lr1 * r2, s.Sx2x2 + (ridge + lr2 * r2), s.Sy - lr0,
                 s.Sx1y + lr0 * r1, s.Sx2y + lr0 * r2, f);
    f.a = ((r0 - r1 * f.b1) - r2 * f.b2) + f.a_shifted;
}

// The fitted value at the window's last row, whose deviations from the
// reference are (u1i, u2i), and the residual and total sums of squares. The
// residual term is |y - X·beta|^2 + ridge·|beta|^2: from the unpenalised sums,
// Syy - theta'·(sums of v·u) falls short of it by exactly ridge·r0·a.
template <class T>
[[gnu::always_inline]] inline void fit_quality(const T& u1i, const T& u2i,
                                               const window_sums_of<T>& s, const T& count,
                                               const T& ridge, const T& r0,
                                               const window_fit<T>& f, T& yhat, T& SSE, T& SST,
                                               T& flat) {
    yhat = ((u1i * f.b1 + f.a_shifted) + u2i * f.b2) + r0;
    SSE = (s.Syy - ((s.Sx1y * f.b1 + s.Sy * f.a_shifted) + s.Sx2y * f.b2)) + (ridge * r0) * f.a;
    const T ybar = s.Sy / count;
    SST = s.Syy - (count * ybar) * ybar;
    flat = (count * rounding_unit) * s.Syy;
}

// The window ending at row i, summed afresh in ascending row order and solved;
// stores alpha, beta_B, beta_Index and, when row i itself is usable, yhat and
// r2 (m usable rows needed). Elements it does not store keep the NaN they
// were filled with. A ridge_lambda that is not positive (NaN too) adds nothing.
inline void fit_window(const strided_view& y, const strided_view& x1, const strided_view& x2,
                       std::int64_t i, std::int32_t window, std::int32_t span, std::int32_t m,
                       double ridge_lambda, const rolling_ols_outputs& out) {
    const std::int64_t ref = reference_row(y, x1, x2, i, std::int64_t{window} - 1, window, span);
    if (ref < 0) return;  // no usable row
    const double r0 = y[ref], r1 = x1[ref], r2 = x2[ref];
    window_sums s;
    std::int32_t j = 0;
    for (std::int64_t k = i - window + 1; k <= i; ++k) {  // 64-bit: no wrap for any window
        const double yk = y[k], x1k = x1[k], x2k = x2[k];
        if (!is_usable(yk, x1k, x2k)) continue;
        ++j;
        add_row(s, yk - r0, x1k - r1, x2k - r2);
    }
    if (j < m) return;
    const double ridge = ridge_lambda > 0.0 ? ridge_lambda : 0.0;
    window_fit<double> f;
    solve_shifted(s, ridge, r0, r1, r2, f);
    if (std::fabs(f.det) < singular_det) return;  // a NaN det goes on
    out.alpha[i] = f.a;
    out.beta_B[i] = f.b1;
    out.beta_Index[i] = f.b2;

    const double yi = y[i], x1i = x1[i], x2i = x2[i];
    if (!is_usable(yi, x1i, x2i)) return;
    double SSE, SST, flat;
    fit_quality(x1i - r1, x2i - r2, s, static_cast<double>(j), ridge, r0, f, out.yhat[i], SSE,
                SST, flat);
    out.r2[i] = (SST > flat) ? 1.0 - SSE / SST : 1.0;
}

// Vector kernels: each fits the windows ending at rows first, first + 1, ...
// in whole groups of its lane count while a group fits below n, and returns the
// first row it left for the scalar loop. Declared only where they are built.
using lanes_kernel = std::int64_t (*)(const strided_view& y, const strided_view& x1,
                                      const strided_view& x2, std::int64_t first,
                                      std::int32_t window, std::int32_t m, double ridge_lambda,
                                      const rolling_ols_outputs& out);

std::int64_t fit_groups_portable(const strided_view& y, const strided_view& x1,
                                 const strided_view& x2, std::int64_t first,
                                 std::int32_t window, std::int32_t m, double ridge_lambda,
                                 const rolling_ols_outputs& out);
#if defined(__x86_64__) || defined(__i386__)
std::int64_t fit_groups_avx2(const strided_view& y, const strided_view& x1,
                             const strided_view& x2, std::int64_t first, std::int32_t window,
                             std::int32_t m, double ridge_lambda,
                             const rolling_ols_outputs& out);
std::int64_t fit_groups_avx512(const strided_view& y, const strided_view& x1,
                               const strided_view& x2, std::int64_t first,
                               std::int32_t window, std::int32_t m, double ridge_lambda,
                               const rolling_ols_outputs& out);
#endif

}  // namespace cpp_core::rolling_ols_detail
