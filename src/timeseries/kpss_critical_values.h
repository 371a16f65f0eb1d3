#pragma once
// Kwiatkowski, Phillips, Schmidt and Shin (1992), Table 1: the one table of
// KPSS critical values, read by both engines' p-values (fast_kpss's steps and
// the statsmodels-convention interpolation).
#include <array>

#include "timeseries/trend_terms.h"

namespace cpp_core {

// Upper-tail critical values at 10 %, 5 %, 2.5 % and 1 % of the trend
// statistic (constant_trend) or else of the level statistic.
inline std::array<double, 4> kpss_critical_values(trend_terms terms) {
    constexpr std::array<double, 4> level{0.347, 0.463, 0.574, 0.739};
    constexpr std::array<double, 4> trend{0.119, 0.146, 0.176, 0.216};
    return terms == trend_terms::constant_trend ? trend : level;
}

}  // namespace cpp_core
