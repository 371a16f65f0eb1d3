#pragma once
// The Zivot-Andrews (1992) unit-root test against a trend-stationary
// alternative with one break at an unknown date, with the conventions of
// arch's ZivotAndrews and statsmodels' zivot_andrews: for every candidate
// break the Dickey-Fuller regression with a constant, a trend and the break
// terms, the statistic the smallest t statistic of the lagged level.
#include <array>
#include <cstdint>

#include "timeseries/statsmodels_convention/unit_root_tests.h"

namespace cpp_core {

// Which break: in the intercept (model A), the trend (model B) or both (C).
enum class za_break { constant, trend, both };

struct zivot_andrews_result {
    unit_root_result test;
    std::int64_t break_index = -1;  // statsmodels' bpidx
};

// Zivot and Andrews (1992), Tables 2, 3 and 4 (the asymptotic rows): the 1 %,
// 5 % and 10 % critical values of models A, B and C.
std::array<double, 3> zivot_andrews_critical_values(za_break model);

// lags < 0: chosen by `criterion` up to max_lag (< 0: the default) by the ADF
// regression with a constant and a trend on the whole series, as arch and
// statsmodels choose it. trim in (0, 1/3]: the candidate breaks are
// floor(trim·n) .. n - floor(trim·n) - 1. too_short when no candidate or no
// residual degree of freedom remains. The critical values are the tables
// above; the p-value (their tables hold percentiles only) is read from this
// library's simulated null distribution at trim 0.15 (simulated_null.h), and
// is NaN for any other trim, whose null distribution differs.
test_status zivot_andrews(const double* y, std::int64_t n, za_break model, double trim,
                          std::int64_t lags, std::int64_t max_lag, lag_criterion criterion,
                          zivot_andrews_result& out);

}  // namespace cpp_core
