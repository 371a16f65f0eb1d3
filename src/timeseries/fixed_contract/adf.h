#pragma once
// The fixed-contract engine (this folder) behind the scalar module _cpp_core:
// fast_adf, fast_kpss and the two-regressor rolling_ols. Their results are
// fixed to the last bit by a published contract (docs/reference.md) and the
// bit corpus of scripts/bit_corpus.py, so every formula, grouping, sample
// convention and step-table p-value here stays as it is. The routines that
// follow statsmodels' conventions, behind the public package cpp_core, are in
// ../statsmodels_convention; what both use sits in timeseries/.
//
// Augmented Dickey-Fuller unit-root test with lag choice by the Akaike criterion.
//
// Source: Said and Dickey (1984) for the augmented regression; the p-value is a
// step table of the asymptotic 1 %, 5 % and 10 % critical values (MacKinnon
// 1991, N = 1, rounded to two decimals). Accuracy: the tests match the
// statistic bit for bit with a textbook re-derivation, and to 1e-9 relative
// with statsmodels' adfuller at the same lag.
#include <cstdint>

#include "timeseries/simd_level.h"
#include "timeseries/strided_view.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

struct fast_adf_result {
    bool tested;            // false: the series is too short; only stat, p_value, used_lag hold
    double stat;            // t statistic of the lagged level (NaN when not tested)
    double best_aic;        // criterion of the selected lag, 1e9 when none was selected
    double p_value;         // NaN when not tested
    std::int32_t used_lag;  // -1 when no lag was selected
};

// Fits the ADF regression for every lag from max_lag down to 0 over the common
// sample of n - max_lag - 1 rows and keeps the lag with the smallest criterion.
// A series too short to test (fewer than five common rows, n < max_lag + 2, or
// empty) is reported untested. trend_terms::constant_trend_quadratic is refused
// with std::invalid_argument: the critical values above have no such row.
fast_adf_result fast_adf(const strided_view& y, std::int32_t max_lag, trend_terms terms);

// The step p-value for a statistic: 0.01, 0.05, 0.1 (and, with a constant only,
// 0.45) below the asymptotic critical values of the terms' row, else 0.99.
double fast_adf_p_value(double stat, trend_terms terms);

namespace detail {
// How the lags' systems are eliminated: `shared` lets an elimination serve
// every smaller lag whose pivots it found inside that lag's block; `per_lag`
// eliminates every lag's system on its own. Both give the same bits.
enum class adf_elimination : std::int8_t { shared, per_lag };

// fast_adf with the product-sum kernels of `level`, which this processor must
// run (std::invalid_argument otherwise); every level gives the same bits.
// `eliminations`, when given, receives the number of systems eliminated.
fast_adf_result fast_adf_at(simd_level level, const strided_view& y, std::int32_t max_lag,
                            trend_terms terms,
                            adf_elimination elimination = adf_elimination::shared,
                            std::int64_t* eliminations = nullptr);
}  // namespace detail

}  // namespace cpp_core
