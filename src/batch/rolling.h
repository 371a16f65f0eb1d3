#pragma once
// Rolling least squares on the pool: the rows' pieces (whose sums are rebuilt
// at each piece's first row, see rolling_regression.h) shared out among the
// threads, so the results are those of one thread, bit for bit.
#include <cstdint>
#include <vector>

#include "timeseries/statsmodels_convention/rolling_regression.h"
#include "timeseries/strided_view.h"

namespace cpp_core::batch {

// statsmodels_rolling_ols over the pool.
void rolling_ols(const strided_view& y, const std::vector<strided_view>& x, std::int64_t window,
                 std::int64_t min_obs, double ridge, bool constant, bool expanding,
                 const statsmodels_rolling_ols_outputs& out);

}  // namespace cpp_core::batch
