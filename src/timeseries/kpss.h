#pragma once
// KPSS test of stationarity around a level or a linear trend.
//
// Source: Kwiatkowski, Phillips, Schmidt and Shin (1992): the statistic
// n^-2 sum S_t^2 / s^2(l) with the Bartlett-weighted long-run variance s^2(l),
// and the 1 %, 5 % and 10 % critical values of their Table 1 as a step
// p-value; the automatic lag count is Schwert's (1989) rule. Accuracy: every sum runs in
// index order; the tests match the statistic bit for bit with an in-order
// re-derivation on every instruction set.
#include <array>
#include <cmath>
#include <cstdint>

#include "timeseries/simd_level.h"
#include "timeseries/strided_view.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

// The lag count of the long-run variance: the automatic rule, or a given count
// (used unchanged, whatever its sign or size against n).
struct lag_choice {
    bool automatic;
    std::int32_t count;  // read only when not automatic
};

struct kpss_result {
    double stat;
    std::int32_t lags;
    double p_value;
};

// The statistic, the lag count and the step-table p-value. constant removes
// the mean, constant_trend a least-squares line, none nothing;
// constant_trend_quadratic is refused with std::invalid_argument, since the
// table has no row for it.
kpss_result fast_kpss(const strided_view& y, trend_terms terms, lag_choice lags);

// ceil(12·(n/100)^(1/4)), Schwert's (1989) rule: the KPSS automatic lag count
// and the ADF regressions' default largest lag.
inline std::int64_t schwert_lags(std::int64_t n) {
    return static_cast<std::int64_t>(
        std::ceil(12.0 * std::pow(static_cast<double>(n) / 100.0, 0.25)));
}

// schwert_lags for a series of n values.
std::int32_t kpss_automatic_lags(std::int32_t n);

// Kwiatkowski et al. (1992), Table 1: upper-tail critical values at 10 %,
// 5 %, 2.5 % and 1 % of the trend statistic (constant_trend) or else of the
// level statistic.
std::array<double, 4> kpss_critical_values(trend_terms terms);

// Coarse p-value from the 1%, 5% and 10% critical values of the level
// (constant) or trend (constant_trend) table; 0.1 for no terms.
double kpss_p_value(double stat, trend_terms terms);

// The level of the lag-sum kernels fast_kpss runs on this processor.
simd_level kpss_level();

namespace detail {

// fast_kpss with the lag-sum kernels of `level`, which this processor must run
// (std::invalid_argument otherwise); every level gives the same bits.
kpss_result fast_kpss_at(simd_level level, const strided_view& y, trend_terms terms,
                         lag_choice lags);

// out[j] = e[0]*e[k] + e[1]*e[k+1] + ... for the lags k = first + j,
// j = 0 .. count-1, each summed in index order; lags at or beyond n give 0.
void lag_product_sums_at(simd_level level, const double* e, std::int64_t n, std::int64_t first,
                         std::int64_t count, double* out);

}  // namespace detail

// detail::lag_product_sums_at at the level fast_kpss runs on this processor.
inline void lag_product_sums(const double* e, std::int64_t n, std::int64_t first,
                             std::int64_t count, double* out) {
    detail::lag_product_sums_at(kpss_level(), e, n, first, count, out);
}

}  // namespace cpp_core
