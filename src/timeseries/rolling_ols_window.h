#pragma once
// What every rolling-OLS path shares once a window's sums are known: the
// usable-row test and the solve of the 3x3 normal equations. Scalar code only,
// so the result of a window does not depend on how its sums were gathered.
#include <cmath>
#include <cstdint>

#include "timeseries/rolling_ols.h"
#include "timeseries/strided_view.h"

namespace cpp_core::rolling_ols_detail {

constexpr std::int32_t least_rows = 3;  // fewer usable rows never make a fit
constexpr double singular_det = 1e-12;  // |det| below this: no fit
constexpr double flat_total_ss = 1e-9;  // SST at or below this: r2 = 1.0

// Sums over the usable rows of one window. E counts them (as 1.0 per row)
// until the ridge term is added.
struct window_sums {
    double E = 0.0;
    double Sx1 = 0.0, Sx2 = 0.0;
    double Sx1x1 = 0.0, Sx1x2 = 0.0, Sx2x2 = 0.0;
    double Sy = 0.0, Sx1y = 0.0, Sx2y = 0.0, Syy = 0.0;
};

// A row takes part in a window only when y, x1 and x2 are all finite. The
// three tests have no side effects, so they are combined without branches.
inline bool is_usable(double y, double x1, double x2) {
    return std::isfinite(y) & std::isfinite(x1) & std::isfinite(x2);
}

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

// The coefficients of one window (T = double) or of one window per vector lane
// (T = a GCC vector of doubles), from the window's sums with any ridge term
// added. The normal matrix is inverted through its adjugate; the grouping of
// every product and sum is part of the result, and sharing it is what keeps
// every path bit-identical. Always inlined, and by reference, so that no copy
// is built for another instruction set than its caller's.
template <class T>
struct window_fit {
    T det, a, b1, b2;
};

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
    f.a = ((inv * c00) * Sy + i01 * Sx1y) + i02 * Sx2y;
    f.b1 = (((Sx2x2 * E - Sx2 * Sx2) * inv) * Sx1y + i01 * Sy) + i12 * Sx2y;
    f.b2 = ((Sx1x1 * E - Sx1 * Sx1) * inv) * Sx2y + (i02 * Sy + i12 * Sx1y);
}

// The fitted value at the window's last row (x1i, x2i) and the residual and
// total sums of squares. The residual sum uses the fitted coefficients whether
// or not the ridge term went into them; the mean uses the plain row count.
template <class T>
[[gnu::always_inline]] inline void fit_quality(const T& x1i, const T& x2i, const T& Syy,
                                               const T& Sy, const T& Sx1y, const T& Sx2y,
                                               const T& count, const window_fit<T>& f, T& yhat,
                                               T& SSE, T& SST) {
    yhat = (x1i * f.b1 + f.a) + x2i * f.b2;
    SSE = Syy - ((Sx1y * f.b1 + Sy * f.a) + Sx2y * f.b2);
    const T ybar = Sy / count;
    SST = Syy - (count * ybar) * ybar;
}

// Solves the window ending at row i from its sums (j usable rows, m needed) and
// stores alpha, beta_B, beta_Index and, when row i itself is usable, yhat and
// r2. Elements it does not store keep the NaN they were filled with.
inline void fit_window(window_sums s, std::int32_t j, std::int32_t m, double ridge_lambda,
                       const strided_view& y, const strided_view& x1, const strided_view& x2,
                       std::int64_t i, const rolling_ols_outputs& out) {
    if (j < m) return;
    if (ridge_lambda > 0.0) {  // NaN and negative damping add nothing
        s.E += ridge_lambda;
        s.Sx1x1 += ridge_lambda;
        s.Sx2x2 += ridge_lambda;
    }
    window_fit<double> f;
    solve_window(s.E, s.Sx1, s.Sx2, s.Sx1x1, s.Sx1x2, s.Sx2x2, s.Sy, s.Sx1y, s.Sx2y, f);
    if (std::fabs(f.det) < singular_det) return;  // a NaN det goes on
    out.alpha[i] = f.a;
    out.beta_B[i] = f.b1;
    out.beta_Index[i] = f.b2;

    const double yi = y[i], x1i = x1[i], x2i = x2[i];
    if (!is_usable(yi, x1i, x2i)) return;
    double SSE, SST;
    fit_quality(x1i, x2i, s.Syy, s.Sy, s.Sx1y, s.Sx2y, static_cast<double>(j), f, out.yhat[i], SSE,
                SST);
    out.r2[i] = (SST > flat_total_ss) ? 1.0 - SSE / SST : 1.0;
}

// Vector kernels: each fits the windows ending at rows first, first + 1, ...
// in whole groups of its lane count while a group fits below n, and returns the
// first row it left for the scalar loop. Declared only where they are built.
using lanes_kernel = std::int64_t (*)(const strided_view& y, const strided_view& x1,
                                      const strided_view& x2, std::int64_t first,
                                      std::int32_t window, std::int32_t m, double ridge_lambda,
                                      const rolling_ols_outputs& out);

std::int64_t fit_groups_baseline(const strided_view& y, const strided_view& x1,
                                 const strided_view& x2, std::int64_t first, std::int32_t window,
                                 std::int32_t m, double ridge_lambda,
                                 const rolling_ols_outputs& out);
#if defined(__x86_64__) || defined(__i386__)
std::int64_t fit_groups_avx2(const strided_view& y, const strided_view& x1, const strided_view& x2,
                             std::int64_t first, std::int32_t window, std::int32_t m,
                             double ridge_lambda, const rolling_ols_outputs& out);
std::int64_t fit_groups_avx512(const strided_view& y, const strided_view& x1,
                               const strided_view& x2, std::int64_t first, std::int32_t window,
                               std::int32_t m, double ridge_lambda, const rolling_ols_outputs& out);
#endif

}  // namespace cpp_core::rolling_ols_detail
