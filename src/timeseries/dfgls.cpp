#include "timeseries/dfgls.h"

#include <algorithm>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/schwert_lags.h"
#include "timeseries/simulated_null.h"
#include "timeseries/statsmodels_convention/gram_regression.h"

namespace cpp_core {

namespace {

// Elliott, Rothenberg and Stock (1996), Table 1 (the DF-GLS^tau rows): the
// critical values at 1 %, 5 % and 10 % for T = 50, 100, 200 and infinity.
constexpr std::array<double, 4> ers_inverse_sizes{1.0 / 50.0, 1.0 / 100.0, 1.0 / 200.0, 0.0};
constexpr std::array<std::array<double, 3>, 4> ers_trend_table{{
    {-3.77, -3.19, -2.89},
    {-3.58, -3.03, -2.74},
    {-3.46, -2.93, -2.64},
    {-3.48, -2.89, -2.57},
}};

// The local-to-unity alternatives c-bar at which ERS quasi-difference.
constexpr double c_bar_constant = -7.0;
constexpr double c_bar_trend = -13.5;

}  // namespace

std::array<double, 3> ers_trend_critical_values(double n) {
    const double x = std::min(1.0 / n, ers_inverse_sizes[0]);
    std::size_t row = 0;
    while (row + 2 < ers_inverse_sizes.size() && x < ers_inverse_sizes[row + 1]) ++row;
    const double w =
        (x - ers_inverse_sizes[row + 1]) / (ers_inverse_sizes[row] - ers_inverse_sizes[row + 1]);
    std::array<double, 3> out{};
    for (std::size_t j = 0; j < 3; ++j)
        out[j] = w * ers_trend_table[row][j] + (1.0 - w) * ers_trend_table[row + 1][j];
    return out;
}

test_status dfgls(const double* y, std::int64_t n, trend_terms terms, std::int64_t max_lag,
                  lag_criterion criterion, unit_root_result& out) {
    out = unit_root_result{};
    const bool trend = terms == trend_terms::constant_trend;
    // arch's bound on the lags: (n - 1)/2 - 1, which is statsmodels' n/2 - 1
    // for odd n and one less for even n.
    const std::int64_t limit = (n - 1) / 2 - 1;
    if (max_lag > limit) return test_status::max_lag_too_large;
    if (max_lag < 0) max_lag = std::min(schwert_lags(n), limit);
    if (n < 2 || max_lag < 0) return test_status::too_short;
    const auto range = std::minmax_element(y, y + n);
    if (*range.first == *range.second) return test_status::constant_series;

    // GLS: the quasi-differences of y on those of [1, t] (t = 1 .. n), the
    // first row taken as it is.
    const double dn = static_cast<double>(n);
    const double a = 1.0 + (trend ? c_bar_trend : c_bar_constant) / dn;
    const std::int32_t k = trend ? 2 : 1;
    gram_accumulator gram(k + 1);
    gram.add_rows(n, [&](std::int64_t t, double* x) {
        const double time = static_cast<double>(t + 1);
        x[0] = t == 0 ? 1.0 : 1.0 - a;
        if (trend) x[1] = t == 0 ? 1.0 : time - a * (time - 1.0);
        x[k] = t == 0 ? y[0] : y[t] - a * y[t - 1];
    });
    const gram_fit fit = fit_leading_columns(gram, k, k, n, {});
    if (!fit.solved) {
        out.nobs = n;
        return test_status::ok;
    }
    std::vector<double> detrended(static_cast<std::size_t>(n));
    for (std::int64_t t = 0; t < n; ++t) {
        double z = fit.beta[0];
        if (trend) z += fit.beta[1] * static_cast<double>(t + 1);
        detrended[t] = y[t] - z;
    }
    // Perron and Qu (2007): the lag is chosen on y detrended by least squares
    // (its residuals about the mean, or about the line in t), whose search
    // is the ADF one without terms; the test is then run at that lag on the
    // GLS-detrended series.
    std::int64_t lag = max_lag;
    if (criterion != lag_criterion::none) {
        std::vector<double> ols(static_cast<std::size_t>(n));
        least_squares_detrend(y, n, trend, ols.data());
        unit_root_result chosen;
        const test_status status =
            statsmodels_adf(ols.data(), n, trend_terms::none, max_lag, criterion, chosen, true);
        if (status != test_status::ok) return status;
        if (chosen.used_lag < 0) {
            out.nobs = n;
            return test_status::ok;
        }
        lag = chosen.used_lag;
        out.icbest = chosen.icbest;
    }
    const double icbest = out.icbest;
    const test_status status =
        statsmodels_adf(detrended.data(), n, trend_terms::none, lag, lag_criterion::none, out);
    out.icbest = icbest;
    if (status != test_status::ok || !trend) return status;
    out.pvalue = simulated_null_p_value(dfgls_trend_null, out.statistic, out.nobs);
    out.critical = ers_trend_critical_values(dn);
    return test_status::ok;
}

}  // namespace cpp_core
