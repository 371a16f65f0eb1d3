#pragma once
// The DF-GLS unit-root test of Elliott, Rothenberg and Stock (1996), with the
// conventions of arch's DFGLS: the series detrended by GLS on the
// quasi-differences at the local alternative 1 + c/n (c = -7 with a constant,
// -13.5 with a constant and a trend), then the Dickey-Fuller regression
// without deterministic terms on the detrended series. Its lag is chosen as
// Perron and Qu (2007) choose it: by the search of statsmodels' adfuller
// without terms, run on y detrended by least squares instead of GLS.
#include <array>
#include <cstdint>

#include "timeseries/statsmodels_convention/unit_root_tests.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

// The 1 %, 5 % and 10 % critical values of the DF-GLS t statistic with a
// linear trend for a sample of n observations: Elliott, Rothenberg and Stock
// (1996), Table 1, interpolated linearly in 1/n between its rows (the row of
// n = 50 below 50).
std::array<double, 3> ers_trend_critical_values(double n);

// `terms` is constant or constant_trend; max_lag < 0 means the default
// min(ceil(12·(n/100)^(1/4)), (n-1)/2 - 1), and a max_lag above that bound is
// refused (max_lag_too_large), as arch bounds it. With a constant the t
// statistic has the Dickey-Fuller distribution without deterministic terms
// (ERS), hence MacKinnon's p-value and critical values for that case; with a
// trend the critical values are ers_trend_critical_values and the p-value is
// read from this library's simulated null distribution (simulated_null.h).
test_status dfgls(const double* y, std::int64_t n, trend_terms terms, std::int64_t max_lag,
                  lag_criterion criterion, unit_root_result& out);

}  // namespace cpp_core
