#pragma once
// KPSS test of stationarity around a level or a linear trend.
//
// Source: Kwiatkowski, Phillips, Schmidt and Shin (1992): the statistic
// n^-2 sum S_t^2 / s^2(l) with the Bartlett-weighted long-run variance s^2(l),
// and the 1 %, 5 % and 10 % critical values of their Table 1 as a step
// p-value; the automatic lag count is Schwert's (1989) rule. Accuracy: every sum runs in
// index order; the tests match the statistic bit for bit with an in-order
// re-derivation on every instruction set.
#include <cstdint>

#include "timeseries/simd_level.h"
#include "timeseries/strided_view.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

// The lag count of the long-run variance: the automatic rule, or a given count
// (used unchanged, whatever its sign or size against n).
struct fast_kpss_lag_choice {
    bool automatic;
    std::int32_t count;  // read only when not automatic
};

struct fast_kpss_result {
    double stat;
    std::int32_t lags;
    double p_value;
};

// The statistic, the lag count and the step-table p-value. constant removes
// the mean, constant_trend a least-squares line, none nothing;
// constant_trend_quadratic is refused with std::invalid_argument, since the
// table has no row for it.
fast_kpss_result fast_kpss(const strided_view& y, trend_terms terms, fast_kpss_lag_choice lags);

// schwert_lags for a series of n values.
std::int32_t fast_kpss_automatic_lags(std::int32_t n);

// Coarse p-value from the 1%, 5% and 10% critical values of the level
// (constant) or trend (constant_trend) table; 0.1 for no terms.
double fast_kpss_p_value(double stat, trend_terms terms);

namespace detail {

// fast_kpss with the lag-sum kernels of `level`, which this processor must run
// (std::invalid_argument otherwise); every level gives the same bits.
fast_kpss_result fast_kpss_at(simd_level level, const strided_view& y, trend_terms terms,
                              fast_kpss_lag_choice lags);

}  // namespace detail

}  // namespace cpp_core
