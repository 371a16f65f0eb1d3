#include "timeseries/rolling_ols.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "timeseries/rolling_ols_window.h"
#include "timeseries/simd_level.h"

namespace cpp_core {

namespace {

using namespace rolling_ols_detail;

// The reference loop: rows first..n-1, one window at a time, each summed from
// scratch in ascending row order.
void fit_rows_scalar(const strided_view& y, const strided_view& x1, const strided_view& x2,
                     std::int64_t first, std::int32_t window, std::int32_t m, double ridge_lambda,
                     const rolling_ols_outputs& out) {
    const std::int64_t n = y.size;
    for (std::int64_t i = first; i < n; ++i) {
        window_sums s;
        std::int32_t j = 0;
        const std::int64_t start = i - window + 1;  // 64-bit: no wrap for any window
        for (std::int64_t k = start; k <= i; ++k) {
            const double yk = y[k], x1k = x1[k], x2k = x2[k];
            if (!is_usable(yk, x1k, x2k)) continue;
            ++j;
            add_row(s, yk, x1k, x2k);
        }
        fit_window(s, j, m, ridge_lambda, y, x1, x2, i, out);
    }
}

lanes_kernel kernel_for(simd_level level) {
    switch (level) {
#if defined(__x86_64__) || defined(__i386__)
        case simd_level::avx512: return &fit_groups_avx512;
        case simd_level::avx2: return &fit_groups_avx2;
#endif
        default: return &fit_groups_baseline;
    }
}

// The windows ending at rows 0 .. n-1: NaN where none can be fitted, then the
// vector kernel (when one is given) for whole groups of rows and the scalar
// loop for the rest.
void fit_all_rows(lanes_kernel kernel, const strided_view& y, const strided_view& x1,
                  const strided_view& x2, std::int32_t window, std::int32_t min_obs,
                  double ridge_lambda, const rolling_ols_outputs& out) {
    const std::int64_t n = y.size;
    auto fill_nan = [&out](std::int64_t from, std::int64_t to) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (double* series : {out.alpha, out.beta_B, out.beta_Index, out.yhat, out.r2})
            std::fill(series + from, series + to, nan);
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
    if (kernel) next = kernel(y, x1, x2, first, window, m, ridge_lambda, out);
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
    fit_all_rows(kernel_for(rolling_ols_level()), y, x1, x2, window, min_obs, ridge_lambda, out);
}

namespace detail {

void rolling_ols_at(simd_level level, const strided_view& y, const strided_view& x1,
                    const strided_view& x2, std::int32_t window, std::int32_t min_obs,
                    double ridge_lambda, const rolling_ols_outputs& out) {
    require_simd_level(level);
    fit_all_rows(kernel_for(level), y, x1, x2, window, min_obs, ridge_lambda, out);
}

void rolling_ols_scalar(const strided_view& y, const strided_view& x1, const strided_view& x2,
                        std::int32_t window, std::int32_t min_obs, double ridge_lambda,
                        const rolling_ols_outputs& out) {
    fit_all_rows(nullptr, y, x1, x2, window, min_obs, ridge_lambda, out);
}

}  // namespace detail

}  // namespace cpp_core
