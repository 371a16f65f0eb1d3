#pragma once
// The lag product sums of KPSS residuals, e[0]·e[k] + e[1]·e[k+1] + ..., from
// which both engines' KPSS tests build the Bartlett long-run variance (and the
// statsmodels-convention one its automatic bandwidth). Every sum runs in index
// order, so each is the same bits on every instruction set.
#include <cstdint>

#include "timeseries/simd_level.h"

namespace cpp_core {

// The level the KPSS lag-sum kernels run at on this processor.
simd_level kpss_lag_sums_level();

namespace detail {

// out[j] = e[0]*e[k] + e[1]*e[k+1] + ... for the lags k = first + j,
// j = 0 .. count-1, each summed in index order; lags at or beyond n give 0.
// `level` must be one this processor runs (std::invalid_argument otherwise).
void lag_product_sums_at(simd_level level, const double* e, std::int64_t n, std::int64_t first,
                         std::int64_t count, double* out);

}  // namespace detail

// detail::lag_product_sums_at at kpss_lag_sums_level().
inline void lag_product_sums(const double* e, std::int64_t n, std::int64_t first,
                             std::int64_t count, double* out) {
    detail::lag_product_sums_at(kpss_lag_sums_level(), e, n, first, count, out);
}

}  // namespace cpp_core
