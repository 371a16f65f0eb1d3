#pragma once
// What every rolling-OLS path shares: the usable-row test, the choice of each
// window's reference row, the solve of the normal equations, the fit quality,
// and the scalar fit of one window.
#include <cmath>
#include <cstdint>

#include "implied_vol/constants.h"
#include "timeseries/fixed_contract/rolling_ols.h"
#include "timeseries/strided_view.h"

namespace cpp_core::rolling_ols_detail {

constexpr std::int32_t least_rows = 3;  // fewer usable rows never make a fit
constexpr double singular_det = 1e-12;  // |det| below this: no fit
// Windows ending at rows first + span·t .. first + span·t + span - 1 share
// their reference row when they can (see reference_row); span is the largest
// power of two up to this cap that is no longer than the window.
constexpr std::int32_t max_reference_span = 32;

// Every sum runs over deviations from one of the window's own usable rows, the
// reference, so sums of squares and products do not cancel when the series
// sit far from zero (prices, index levels). The fit is the same in exact
// arithmetic: shifting x and y by constants changes only the intercept, and
// solve_centred carries the ridge penalty, which stays on the coefficients of
// the original variables, through the shift.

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

// The reference row of the window ending at row i (window - 1 is the first
// row with a whole window): the last usable row of the window at or
// before the anchor, the last row of the first window of i's span; failing
// that, the first usable row after the anchor; -1 when the window has no
// usable row. All windows of a span share the row whenever it lies in the
// span's last window, which lets the vector lanes share each row's terms.
inline std::int64_t reference_row(const strided_view& y, const strided_view& x1,
                                  const strided_view& x2, std::int64_t i, std::int32_t window,
                                  std::int32_t span) {
    const std::int64_t first = std::int64_t{window} - 1;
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
    T det;            // of the 3x3 normal matrix, ridge included
    T a, b1, b2;      // the coefficients of the original variables
    T centre;         // fitted deviation at the reference row, before any shrinkage
    T shrinkage;      // how much the ridge pulls the intercept towards 0
    T c1, c2;         // centred cross products of x1 and x2 with y
    T B11, B12, B22;  // centred scatter of x1 and x2, ridge included
    T mean_v;         // mean deviation of y from the reference
};

// The fit of min |y - a - b·x|^2 + ridge·(a^2 + |b|^2), b = (b1, b2), from the
// window's sums of deviations u = x - r, v = y - r0 from its reference row.
// Minimising over a first gives a = j·(ȳ - b·x̄)/(j + ridge) and, for b, the
// 2x2 system (B + κ·x̄·x̄')·b = c + κ·ȳ·x̄ with C the centred scatter of x, c
// its centred cross products with y, B = C + ridge·I and
// κ = j·ridge/(j + ridge): the intercept's penalty acts on b through the
// means. Solved by the adjugate, with adj(B + κ·x̄·x̄') = adj(B) + κ·adj(x̄·x̄')
// and adj(x̄·x̄')·x̄ = 0, and det(B + κ·x̄·x̄') = det B + κ·x̄'·adj(B)·x̄, so the
// level-sized means never meet in a difference of their fourth powers. The
// 3x3 determinant is (j + ridge)·det(B + κ·x̄·x̄') (a Schur complement), the
// same quantity as before any shift. Without damping (damped = false) every
// ridge term is left out: the plain centred solve.
template <bool damped, class T>
[[gnu::always_inline]] inline void solve_centred(const window_sums_of<T>& s, const T& ridge,
                                                 const T& r0, const T& r1, const T& r2,
                                                 window_fit<T>& f) {
    const T count = s.E;
    const T per_row = 1.0 / count;  // one division for the three means
    const T m1 = s.Sx1 * per_row, m2 = s.Sx2 * per_row, mv = s.Sy * per_row;
    f.mean_v = mv;
    f.B12 = s.Sx1x2 - s.Sx1 * m2;
    f.B11 = s.Sx1x1 - s.Sx1 * m1;
    f.B22 = s.Sx2x2 - s.Sx2 * m2;
    f.c1 = s.Sx1y - s.Sx1 * mv;
    f.c2 = s.Sx2y - s.Sx2 * mv;
    if constexpr (damped) {
        f.B11 = f.B11 + ridge;
        f.B22 = f.B22 + ridge;
    }
    const T &B11 = f.B11, &C12 = f.B12, &B22 = f.B22;
    T det2 = B11 * B22 - C12 * C12;
    T n1 = B22 * f.c1 - C12 * f.c2;  // adj(B)·c
    T n2 = B11 * f.c2 - C12 * f.c1;
    if constexpr (damped) {
        const T X1 = r1 + m1, X2 = r2 + m2, Y = r0 + mv;  // the means themselves
        const T kappa = (count * ridge) / (count + ridge);
        const T p1 = B22 * X1 - C12 * X2;  // adj(B)·x̄
        const T p2 = B11 * X2 - C12 * X1;
        const T w = X2 * f.c1 - X1 * f.c2;  // adj(x̄·x̄')·c = (X2·w, -X1·w)
        det2 = det2 + kappa * (p1 * X1 + p2 * X2);
        n1 = n1 + kappa * (Y * p1 + X2 * w);
        n2 = n2 + kappa * (Y * p2 - X1 * w);
        f.det = (count + ridge) * det2;
    } else {
        f.det = count * det2;
    }
    const T inv = 1.0 / det2;
    f.b1 = n1 * inv;
    f.b2 = n2 * inv;
    f.centre = (mv - m1 * f.b1) - m2 * f.b2;
    // ȳ - b·x̄, its level part from the reference values, which are exact.
    const T g = ((r0 - r1 * f.b1) - r2 * f.b2) + f.centre;
    if constexpr (damped) {
        f.shrinkage = g * (ridge / (count + ridge));
        f.a = g - f.shrinkage;
    } else {
        f.a = g;
    }
}

// The fitted value at the window's last row, whose deviations from the
// reference are (u1i, u2i), and the residual and total sums of squares.
// Without damping SSR = SST - b·c. With damping the residual term is
// |y - X·β|^2 + ridge·|β|^2, β = (a, b1, b2): the residuals are the centred
// ones plus δ = ȳ - a - b·x̄ = ridge·a/j, so it is
// SST - 2·b·c + b'·B·b + ridge·a^2·(j + ridge)/j, where only a^2 (never a
// times a level) enters: a is the intercept at x = 0, known to a rounding of
// the levels at best.
template <bool damped, class T>
[[gnu::always_inline]] inline void fit_quality(const T& u1i, const T& u2i,
                                               const window_sums_of<T>& s, const T& ridge,
                                               const T& r0, const window_fit<T>& f, T& yhat, T& SSE,
                                               T& SST, T& flat) {
    const T count = s.E;
    yhat = ((u1i * f.b1 + f.centre) + u2i * f.b2) + r0;
    SST = s.Syy - (count * f.mean_v) * f.mean_v;
    const T bc = f.b1 * f.c1 + f.b2 * f.c2;
    if constexpr (damped) {
        yhat = yhat - f.shrinkage;
        const T bBb =
            ((f.b1 * f.B11) * f.b1 + ((f.b1 * f.B12) * f.b2) * 2.0) + (f.b2 * f.B22) * f.b2;
        SSE = ((SST - bc * 2.0) + bBb) + ((ridge * f.a) * f.a) * ((count + ridge) / count);
    } else {
        SSE = SST - bc;
    }
    // r2 is reported as 1.0 when SST <= count·2^-52·Syy, Syy the window's sum
    // of squared deviations from its reference y: y does not vary beyond the
    // rounding of the sums (for a window whose y are all equal both sides are 0).
    flat = (count * dbl_epsilon) * s.Syy;
}

// The window ending at row i, summed afresh in ascending row order and solved;
// stores alpha, beta_B, beta_Index and, when row i itself is usable, yhat and
// r2 (m usable rows needed). Elements it does not store keep the NaN they
// were filled with. A ridge_lambda that is not positive (NaN too) adds nothing.
// Defined out of line, with baseline instructions, for the vector kernels too.
void fit_window(const strided_view& y, const strided_view& x1, const strided_view& x2,
                std::int64_t i, std::int32_t window, std::int32_t span, std::int32_t m,
                double ridge_lambda, const rolling_ols_outputs& out);

}  // namespace cpp_core::rolling_ols_detail
