#pragma once
// Lo and MacKinlay's (1988) variance-ratio test of the random-walk hypothesis,
// with the options and sample conventions of arch's VarianceRatio.
//
// Lo, A. W. and MacKinlay, A. C. (1988), Review of Financial Studies 1(1),
// 41-66: the overlapping q-period variance with its bias correction, the
// homoskedastic asymptotic variance 2(2q-1)(q-1)/(3q), the
// heteroskedasticity-consistent one theta(q), and the non-overlapping ratio
// with variance 2(q-1).
#include <cstdint>

#include "implied_vol/constants.h"
#include "timeseries/statsmodels_convention/unit_root_tests.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

struct variance_ratio_options {
    std::int64_t lags = 2;                      // q, at least 2
    trend_terms terms = trend_terms::constant;  // constant (drift removed) or none
    bool debiased = true;                       // unbiased variances (overlap only)
    bool robust = true;                         // heteroskedasticity-consistent variance
    bool overlap = true;                        // overlapping q-period differences
};

struct variance_ratio_result {
    double statistic = quiet_nan;  // sqrt(nq)·(VR - 1)/sqrt(asymptotic variance)
    double pvalue = quiet_nan;     // two-sided, from the standard normal
    double ratio = quiet_nan;      // VR(q)
    std::int64_t nobs = 0;         // levels used (non-overlapping: a whole number of blocks + 1)
};

// The largest q a series of n levels allows: n - 2 with overlapping
// differences, n / 2 without.
std::int64_t variance_ratio_max_lags(std::int64_t n, bool overlap);

// y holds n finite levels (log prices). too_short when n < 4 or q is above
// variance_ratio_max_lags; constant_series when every level is equal.
test_status variance_ratio(const double* y, std::int64_t n, const variance_ratio_options& options,
                           variance_ratio_result& out);

}  // namespace cpp_core
