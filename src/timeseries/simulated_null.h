#pragma once
// p-values of the unit-root statistics without a published surface, read from
// this library's own simulated null distributions (unit_root_null_tables.h).
#include <array>
#include <cstdint>

#include "timeseries/unit_root_null_tables.h"

namespace cpp_core {

// The probability, under the null of a unit root, of a statistic at most
// `statistic` (the three tests reject for small values): the surface's
// quantiles at T = nobs (held at its smallest T below it), interpolated
// linearly on the normal-quantile scale of their probabilities, which is
// monotone in the statistic. Beyond the quantiles of the grid's end
// probabilities the p-value is that end probability (0.001 or 0.999); NaN for
// a NaN statistic.
double simulated_null_p_value(const null_surface& surface, double statistic, std::int64_t nobs);

// The surface's 1 %, 5 % and 10 % quantiles at T = nobs (held at its smallest
// T below it): critical values for a statistic without a published table.
std::array<double, 3> simulated_null_critical_values(const null_surface& surface,
                                                     std::int64_t nobs);

}  // namespace cpp_core
