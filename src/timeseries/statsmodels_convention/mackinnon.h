#pragma once
// MacKinnon's p-values and critical values for Dickey-Fuller and Engle-Granger
// t statistics.
#include <array>

#include "timeseries/trend_terms.h"

namespace cpp_core {

// The asymptotic p-value of a unit-root t statistic with `series` I(1) series
// in the regression (1 for a Dickey-Fuller test, 1 + regressors for an
// Engle-Granger test), by MacKinnon's (1994) response surfaces. NaN for a NaN
// statistic or a `series` outside 1 .. 6; 0 at -infinity.
double mackinnon_p_value(double stat, trend_terms terms, int series);

// The 1 %, 5 % and 10 % critical values for a sample of `nobs` observations by
// MacKinnon's (2010) response surfaces (infinite nobs: the asymptotic ones).
// NaN where the table has no entry: `series` outside 1 .. 12, or above 1
// without deterministic terms.
std::array<double, 3> mackinnon_critical_values(trend_terms terms, int series, double nobs);

}  // namespace cpp_core
