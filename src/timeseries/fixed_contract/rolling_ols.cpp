#include "timeseries/fixed_contract/rolling_ols.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "implied_vol/constants.h"
#include "timeseries/fixed_contract/rolling_ols_kernels.h"
#include "timeseries/fixed_contract/rolling_ols_window.h"
#include "timeseries/simd_level.h"

namespace cpp_core {

namespace rolling_ols_detail {

namespace {

// Solves the window from its sums and stores alpha, beta_B, beta_Index and,
// when row i itself is usable, yhat and r2.
template <bool damped>
void solve_and_store(const window_sums& s, double ridge, double r0, double r1, double r2,
                     double u1i, double u2i, bool last_usable, std::int64_t i,
                     const rolling_ols_outputs& out) {
    window_fit<double> f;
    solve_centred<damped>(s, ridge, r0, r1, r2, f);
    if (std::fabs(f.det) < singular_det) return;  // a NaN det goes on
    out.alpha[i] = f.a;
    out.beta_B[i] = f.b1;
    out.beta_Index[i] = f.b2;
    if (!last_usable) return;
    double SSE, SST, flat;
    fit_quality<damped>(u1i, u2i, s, ridge, r0, f, out.yhat[i], SSE, SST, flat);
    out.r2[i] = (SST > flat) ? 1.0 - SSE / SST : 1.0;
}

}  // namespace

void fit_window(const strided_view& y, const strided_view& x1, const strided_view& x2,
                std::int64_t i, std::int32_t window, std::int32_t span, std::int32_t m,
                double ridge_lambda, const rolling_ols_outputs& out) {
    const std::int64_t ref = reference_row(y, x1, x2, i, window, span);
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
    const double yi = y[i], x1i = x1[i], x2i = x2[i];
    const bool last_usable = is_usable(yi, x1i, x2i);
    if (ridge_lambda > 0.0)  // NaN and negative damping add nothing
        solve_and_store<true>(s, ridge_lambda, r0, r1, r2, x1i - r1, x2i - r2, last_usable, i, out);
    else solve_and_store<false>(s, 0.0, r0, r1, r2, x1i - r1, x2i - r2, last_usable, i, out);
}

const kernels& kernels_at(simd_level level) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= simd_level::avx512) return avx512_kernels;
    if (level >= simd_level::avx2) return avx2_kernels;
#endif
    (void)level;
    return baseline_kernels;
}

}  // namespace rolling_ols_detail

namespace {

using namespace rolling_ols_detail;

// The reference loop: rows first..n-1, one window at a time, each summed from
// scratch in ascending row order.
void fit_rows_scalar(const strided_view& y, const strided_view& x1, const strided_view& x2,
                     std::int64_t first, std::int32_t window, std::int32_t m, double ridge_lambda,
                     const rolling_ols_outputs& out) {
    const std::int32_t span = reference_span(window);
    for (std::int64_t i = first; i < y.size; ++i)
        fit_window(y, x1, x2, i, window, span, m, ridge_lambda, out);
}

// The widest level whose lane count (8, 4, 2) fits in a reference span: a
// vector group must share its reference row.
simd_level widest_for_span(std::int32_t span) {
    if (span >= 8) return simd_level::avx512;
    if (span >= 4) return simd_level::avx2;
    return simd_level::baseline;
}

// The windows ending at rows 0 .. n-1: NaN where none can be fitted, then the
// vector kernels (when given) for whole groups of rows and the scalar loop for
// the rest.
void fit_all_rows(const kernels* vector_kernels, const strided_view& y, const strided_view& x1,
                  const strided_view& x2, std::int32_t window, std::int32_t min_obs,
                  double ridge_lambda, const rolling_ols_outputs& out) {
    const std::int64_t n = y.size;
    auto fill_nan = [&out](std::int64_t from, std::int64_t to) {
        for (double* series : {out.alpha, out.beta_B, out.beta_Index, out.yhat, out.r2})
            std::fill(series + from, series + to, quiet_nan);
    };

    // Nothing to fit when no window holds a row (window <= 0), the first window
    // ends past the data, or more usable rows are needed than a window has.
    const std::int64_t first = static_cast<std::int64_t>(window) - 1;
    const std::int32_t m = std::max(min_obs, least_rows);
    if (window <= 0 || first >= n || m > window) {
        fill_nan(0, n);
        return;
    }

    fill_nan(0, first);
    std::int64_t next = first;
    // The vector kernels write every element of the rows they cover.
    if (vector_kernels)
        next = vector_kernels->fit_groups(y, x1, x2, first, window, m, ridge_lambda, out);
    fill_nan(next, n);
    fit_rows_scalar(y, x1, x2, next, window, m, ridge_lambda, out);
}

}  // namespace

void check_rolling_ols_lengths(const strided_view& y, const strided_view& x1,
                               const strided_view& x2) {
    if (x1.size != y.size || x2.size != y.size)
        throw std::runtime_error("Input arrays must have the same length");
}

simd_level rolling_ols_level() { return kernel_level(simd_level::avx512); }

void rolling_ols(const strided_view& y, const strided_view& x1, const strided_view& x2,
                 std::int32_t window, std::int32_t min_obs, double ridge_lambda,
                 const rolling_ols_outputs& out) {
    const simd_level level = std::min(rolling_ols_level(), widest_for_span(reference_span(window)));
    fit_all_rows(&kernels_at(level), y, x1, x2, window, min_obs, ridge_lambda, out);
}

namespace detail {

void rolling_ols_at(simd_level level, const strided_view& y, const strided_view& x1,
                    const strided_view& x2, std::int32_t window, std::int32_t min_obs,
                    double ridge_lambda, const rolling_ols_outputs& out) {
    require_simd_level(level);
    fit_all_rows(&kernels_at(level), y, x1, x2, window, min_obs, ridge_lambda, out);
}

void rolling_ols_scalar(const strided_view& y, const strided_view& x1, const strided_view& x2,
                        std::int32_t window, std::int32_t min_obs, double ridge_lambda,
                        const rolling_ols_outputs& out) {
    fit_all_rows(nullptr, y, x1, x2, window, min_obs, ridge_lambda, out);
}

}  // namespace detail

}  // namespace cpp_core
