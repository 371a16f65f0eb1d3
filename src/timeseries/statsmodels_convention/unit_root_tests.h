#pragma once
// The statsmodels-convention engine (this folder) behind the public package
// cpp_core: adf, kpss, coint and the k-regressor rolling_ols of cpp_core._ext.
// Its contract is agreement with statsmodels (adfuller, kpss, coint,
// RollingOLS) to 1e-9 relative in statistics and p-values and exactly in lags
// and sample sizes (docs/timeseries.md), with centred sums for accuracy at any
// level of the data. The bit-fixed routines of the scalar module _cpp_core
// are in ../fixed_contract; what both use sits in timeseries/.
//
// The augmented Dickey-Fuller, KPSS and Engle-Granger tests with the sample
// conventions of statsmodels' adfuller, kpss and coint, so that results line
// up with the reference most users check against. Each routine tests one
// contiguous series of finite values; the caller drops or refuses non-finite
// values first.
#include <array>
#include <cstdint>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

// Why a test could not run. Everything else, including unfittable data,
// comes back as NaN values with status ok.
enum class test_status {
    ok,
    too_short,          // fewer observations than the test's minimum length (below)
    max_lag_too_large,  // the given max_lag needs more observations than the series has
    constant_series,    // the series (or, in coint, one of its regressors) never changes
    lags_too_large,     // KPSS: the given lag count is not below the length
    out_of_memory,      // set by callers that catch an allocation failure
    failed,             // set by callers that catch any other exception from a test
};

// maic: Ng and Perron's (2001) modified AIC, ln(s2) + 2·(tau + p)/N over the
// N rows of the common sample, tau = b^2·sum(y[t-1]^2)/s2 with b the
// coefficient of the lagged level, the sum over the common sample of the
// level net of the deterministic terms (its residuals on them), and
// s2 = SSR/N. New criteria go at the end: the values are those of
// cpp_core._ext.LagCriterion.
enum class lag_criterion { aic, bic, t_stat, none, maic };

// NaN where a test has no value to give.
struct unit_root_result {
    double statistic = quiet_nan;
    double pvalue = quiet_nan;
    std::int64_t used_lag = -1;
    std::int64_t nobs = 0;
    std::array<double, 3> critical{quiet_nan, quiet_nan, quiet_nan};  // 1 %, 5 %, 10 %
    double icbest = quiet_nan;                                        // NaN without lag search
    // With too_short or max_lag_too_large: the fewest observations the test needed.
    std::int64_t min_nobs = 0;
};

// The minimum lengths, one rule for every test: each regression a test fits
// without lags keeps at least one residual degree of freedom (a fit with
// none has no variance to scale a statistic by), and a given ADF max_lag
// stays within statsmodels_adf_max_lag_limit (a lag search may still reach a
// lag whose fit has none, as statsmodels' does: that lag's statistic is NaN).
// ADF: lag 0 needs 3 ("n"), 4 ("c"), 6 ("ct") or 8 ("ctt") observations, and
// a max_lag of `lags` 2 * (lags + terms + 1).
std::int64_t statsmodels_adf_min_length(trend_terms terms, std::int64_t lags);
// KPSS: the trend fit keeps a degree of freedom (2 for "c", 3 for "ct"); the
// automatic bandwidth needs 3, as two residuals about their mean (e and -e)
// have autocovariances that cancel exactly.
std::int64_t statsmodels_kpss_min_length(trend_terms terms, bool automatic_lags);
// Engle-Granger: the first stage (terms and k regressors) keeps a degree of
// freedom, and its residuals have the length of an ADF without terms.
std::int64_t statsmodels_coint_min_length(trend_terms terms, std::int32_t k, std::int64_t lags);

// The largest lag a series of n values allows: n/2 - (number of terms) - 1,
// so that every fit keeps about as many rows as it has coefficients.
std::int64_t statsmodels_adf_max_lag_limit(std::int64_t n, trend_terms terms);

// Lags used when max_lag is not given: 12·(n/100)^(1/4) rounded up (Schwert's
// rule), at most the limit above. Negative: too short.
std::int64_t statsmodels_adf_default_max_lag(std::int64_t n, trend_terms terms);

// max_lag < 0 means the default above. The lag is chosen by `criterion` on the
// common sample of n - 1 - max_lag rows, then the regression is refitted on
// the n - 1 - lag rows that lag allows. t_stat_ml_variance: the t-stat
// search scales by SSR/N instead of SSR/(N - k), as arch's DF-GLS search
// does (statsmodels' adfuller uses the latter).
test_status statsmodels_adf(const double* y, std::int64_t n, trend_terms terms,
                            std::int64_t max_lag, lag_criterion criterion, unit_root_result& out,
                            bool t_stat_ml_variance = false);

enum class kpss_lag_rule { automatic, legacy, fixed };

// The KPSS p-value interpolated between the critical values of
// kpss_critical_values (0.1 above and 0.01 below the table's ends).
// Writes to e[0, n) the residuals of y about its mean, or (trend) about its
// least-squares line, and returns their sum: what rounding leaves of zero,
// by which KPSS corrects the mean of its partial sums.
double least_squares_detrend(const double* y, std::int64_t n, bool trend, double* e);

double statsmodels_kpss_p_value(double stat, trend_terms terms);

// `terms` is constant or constant_trend. fixed_lags is used with the fixed rule.
test_status statsmodels_kpss(const double* y, std::int64_t n, trend_terms terms, kpss_lag_rule rule,
                             std::int64_t fixed_lags, unit_root_result& out);

// The same, with the residuals in `residuals` (resized to n): a caller that
// keeps that buffer between calls spares a long series fresh pages each time.
test_status statsmodels_kpss(const double* y, std::int64_t n, trend_terms terms, kpss_lag_rule rule,
                             std::int64_t fixed_lags, unit_root_result& out,
                             std::vector<double>& residuals);

// Engle-Granger: y0 on the k columns x[0..k-1] (each n contiguous values) and
// the deterministic terms, then the Dickey-Fuller test without terms on the
// residuals. A constant y0 or regressor is refused (constant_series). A
// first-stage fit with R^2 at 1 - 100·sqrt(eps) or above gives
// statistic -inf and p-value 0, as the residuals carry no information left.
test_status statsmodels_coint(const double* y0, const double* const* x, std::int32_t k,
                              std::int64_t n, trend_terms terms, std::int64_t max_lag,
                              lag_criterion criterion, unit_root_result& out);

}  // namespace cpp_core
