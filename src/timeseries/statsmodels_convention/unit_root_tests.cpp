// The Dickey-Fuller regressions here follow statsmodels' sample conventions
// (lag chosen on the common sample of the largest lag, statistic refitted on
// the longest sample of the chosen lag) and are centred for accuracy at any
// level, which fast_adf's fixed-sample, uncentred arithmetic does not do;
// hence a routine of their own. Both rest on the same product sums and
// elimination.
#include "timeseries/statsmodels_convention/unit_root_tests.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/fft_lag_sums.h"
#include "timeseries/kpss_critical_values.h"
#include "timeseries/kpss_lag_sums.h"
#include "timeseries/schwert_lags.h"
#include "timeseries/statsmodels_convention/gram_regression.h"
#include "timeseries/statsmodels_convention/mackinnon.h"
#include "timeseries/stop_check.h"

namespace cpp_core {

namespace {

// The 95 % point of the standard normal: the t-stat lag search stops at the
// first lag, from the largest down, whose coefficient is significant at 5 %.
constexpr double t_stat_stop = 1.6448536269514722;

std::int64_t term_count(trend_terms terms) { return static_cast<std::int64_t>(terms); }

bool has_constant(trend_terms terms) { return terms != trend_terms::none; }

// The Dickey-Fuller design over rows s = lags .. n-2 (d[s] = y[s+1] - y[s]):
// [constant] [trend] [trend^2] y[s] d[s-1] .. d[s-lags] | d[s]. With a constant
// every other column is centred about its mean over these rows (the trend
// powers exactly), which changes no slope and no t statistic of the lagged
// level, only how much of each value the sums must carry.
gram_accumulator dickey_fuller_gram(const double* y, const double* d, std::int64_t n,
                                    trend_terms terms, std::int64_t lags) {
    const std::int64_t first = lags;
    const std::int64_t q = term_count(terms);
    const std::int64_t columns = q + 1 + lags + 1;
    const std::int64_t rows = n - 1 - first;
    const bool centred = has_constant(terms);
    // Means: the level, the lagged differences and the dependent one.
    std::vector<double> mean(static_cast<std::size_t>(lags + 2), 0.0);
    const double trend_centre = 0.5 * static_cast<double>(first + n - 2);
    double square_mean = 0.0;
    if (centred) {
        // In stretches between polls of stop_requested(): a cancelled call
        // reads none of these sums. The order of the sums is the rows' order.
        for (std::int64_t from = first; from < n - 1 && !stop_requested(); from += stop_poll_rows) {
            const std::int64_t to = std::min(from + stop_poll_rows, n - 1);
            for (std::int64_t s = from; s < to; ++s) {
                mean[0] += y[s];
                for (std::int64_t j = 1; j <= lags; ++j) mean[j] += d[s - j];
                mean[lags + 1] += d[s];
                const double t = static_cast<double>(s) - trend_centre;
                square_mean += t * t;
            }
        }
        for (double& m : mean) m /= static_cast<double>(rows);
        square_mean /= static_cast<double>(rows);
    }
    gram_accumulator gram(columns);
    gram.add_rows(rows, [&](std::int64_t r, double* x) {
        const std::int64_t s = first + r;
        std::int64_t c = 0;
        const double t = static_cast<double>(s) - trend_centre;
        if (q >= 1) x[c++] = 1.0;
        if (q >= 2) x[c++] = t;
        if (q >= 3) x[c++] = t * t - square_mean;
        x[c++] = y[s] - mean[0];
        for (std::int64_t j = 1; j <= lags; ++j) x[c++] = d[s - j] - mean[j];
        x[c] = d[s] - mean[lags + 1];
    });
    return gram;
}

// A series that never changes has no variance for any of the tests to
// measure: statsmodels' adfuller refuses it, and its coint and kpss answer
// from rounding noise (a perfect fit, or no long-run variance).
// For finite values (the only ones the tests see): every value equals the
// first, which a series that varies answers at its first change.
bool is_constant(const double* y, std::int64_t n) {
    return std::all_of(y, y + n, [first = y[0]](double v) { return v == first; });
}

// Gaussian log-likelihood information criteria of statsmodels' OLS results.
double criterion_value(lag_criterion criterion, double ssr, double rows, double k) {
    const double fit = rows * (std::log(two_pi) + std::log(ssr / rows) + 1.0);
    return criterion == lag_criterion::bic ? fit + std::log(rows) * k : fit + 2.0 * k;
}

// Ng and Perron (2001): the penalty grows with how far the lagged level's
// coefficient is from zero, tau = b^2·sum(level^2)/s2.
double modified_aic(const gram_fit& fit, double level_squares, std::int32_t level, double rows,
                    double lags) {
    const double s2 = fit.ssr / rows;
    const double b = fit.beta[static_cast<std::size_t>(level)];
    const double tau = b * b * level_squares / s2;
    return std::log(s2) + 2.0 * (tau + lags) / rows;
}

}  // namespace

std::int64_t statsmodels_adf_max_lag_limit(std::int64_t n, trend_terms terms) {
    return n / 2 - term_count(terms) - 1;
}

std::int64_t statsmodels_adf_default_max_lag(std::int64_t n, trend_terms terms) {
    if (n < 1) return -1;
    return std::min(schwert_lags(n), statsmodels_adf_max_lag_limit(n, terms));
}

std::int64_t statsmodels_adf_min_length(trend_terms terms, std::int64_t lags) {
    const std::int64_t q = term_count(terms);
    // n // 2 - q - 1 >= lags, and at lag 0 n - 1 rows > q + 1 coefficients
    return std::max(2 * (lags + q + 1), q + 3);
}

std::int64_t statsmodels_kpss_min_length(trend_terms terms, bool automatic_lags) {
    return std::max(term_count(terms) + 1, std::int64_t{automatic_lags ? 3 : 2});
}

std::int64_t statsmodels_coint_min_length(trend_terms terms, std::int32_t k, std::int64_t lags) {
    return std::max(term_count(terms) + k + 1, statsmodels_adf_min_length(trend_terms::none, lags));
}

namespace {

// too_short, or max_lag_too_large when lag 0 would fit: the status of a
// series of n observations where `needed` are needed.
test_status refused(std::int64_t n, std::int64_t shortest, std::int64_t needed,
                    unit_root_result& out) {
    out.min_nobs = needed;
    return n < shortest ? test_status::too_short : test_status::max_lag_too_large;
}

}  // namespace

test_status statsmodels_adf(const double* y, std::int64_t n, trend_terms terms,
                            std::int64_t max_lag, lag_criterion criterion, unit_root_result& out,
                            bool t_stat_ml_variance) {
    out = unit_root_result{};
    const std::int64_t shortest = statsmodels_adf_min_length(terms, 0);
    if (n < shortest) return refused(n, shortest, shortest, out);
    if (is_constant(y, n)) return test_status::constant_series;
    std::int64_t P = max_lag;
    if (P < 0) {
        P = statsmodels_adf_default_max_lag(n, terms);  // within the limit: n >= shortest
    } else if (n < statsmodels_adf_min_length(terms, P)) {
        return refused(n, shortest, statsmodels_adf_min_length(terms, P), out);
    }
    std::vector<double> d(static_cast<std::size_t>(n - 1));
    for (std::int64_t i = 0; i + 1 < n; ++i) d[i] = y[i + 1] - y[i];

    const auto q = static_cast<std::int32_t>(term_count(terms));
    // The lag is chosen on the common sample of the largest lag's design; the
    // chosen lag is refitted on its own, unless it is the largest.
    gram_accumulator gram = dickey_fuller_gram(y, d.data(), n, terms, P);
    std::int64_t lag = P;
    if (criterion != lag_criterion::none) {
        const auto dependent = static_cast<std::int32_t>(q + 1 + P);
        const std::int64_t rows = n - 1 - P;
        lag = -1;
        if (criterion == lag_criterion::t_stat) {
            // From the largest lag down to the first whose last coefficient is
            // significant; lag 0 when none is.
            for (std::int64_t p = P; p >= 0; --p) {
                const auto k = static_cast<std::int32_t>(q + 1 + p);
                const gram_fit fit = fit_leading_columns(gram, k, dependent, rows, {k - 1});
                double t = fit.solved ? std::fabs(fit.t_stat(k - 1)) : quiet_nan;
                if (t_stat_ml_variance)
                    t *= std::sqrt(static_cast<double>(rows) / static_cast<double>(rows - k));
                lag = p;
                out.icbest = t;
                if (t >= t_stat_stop) break;
            }
        } else {
            // Smallest criterion; a tie keeps the smaller lag. The modified
            // AIC weighs the lagged level net of the deterministic terms:
            // its residual sum of squares on them over the common sample.
            double level_squares = gram.at(q, q);
            if (criterion == lag_criterion::maic && q > 0) {
                const gram_fit level = fit_leading_columns(gram, q, q, rows, {});
                level_squares = level.solved ? level.ssr : quiet_nan;
            }
            for (std::int64_t p = 0; p <= P; ++p) {
                const auto k = static_cast<std::int32_t>(q + 1 + p);
                const gram_fit fit = fit_leading_columns(gram, k, dependent, rows, {});
                if (!fit.solved) continue;
                const double ic =
                    criterion == lag_criterion::maic
                        ? modified_aic(fit, level_squares, q, static_cast<double>(rows),
                                       static_cast<double>(p))
                        : criterion_value(criterion, fit.ssr, static_cast<double>(rows),
                                          static_cast<double>(k));
                if (lag < 0 || ic < out.icbest) {
                    out.icbest = ic;
                    lag = p;
                }
            }
            if (lag < 0) return test_status::ok;
        }
    }

    if (lag != P) gram = dickey_fuller_gram(y, d.data(), n, terms, lag);
    const auto k = static_cast<std::int32_t>(q + 1 + lag);
    out.used_lag = lag;
    out.nobs = n - 1 - lag;
    const gram_fit fit = fit_leading_columns(gram, k, k, out.nobs, {q});
    out.statistic = fit.solved ? fit.t_stat(q) : quiet_nan;
    out.pvalue = mackinnon_p_value(out.statistic, terms, 1);
    out.critical = mackinnon_critical_values(terms, 1, static_cast<double>(out.nobs));
    return test_status::ok;
}

namespace {

constexpr std::array<double, 4> kpss_table_p{0.10, 0.05, 0.025, 0.01};

// e[i] -= drift for every i, and the sum of the squared partial sums of the
// new e. Out of line, so its two sums stay in registers: kept across the lag
// sums' calls, the compiler holds them in memory, whose round trip triples
// the loop's time.
[[gnu::noinline]] double centred_partial_sums_energy(double* e, std::int64_t n, double drift) {
    double partial = 0.0, energy = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        e[i] -= drift;
        partial += e[i];
        energy += partial * partial;
    }
    return energy;
}

// Hobijn, Franses and Ooms (1998): Bartlett bandwidth from the residuals'
// autocovariances up to n^(2/9), gamma = 1.1447·(s1/s0)^(2/3), lags = gamma·n^(1/3).
// The lag sums it reads (lags 0 .. n^(2/9)) are left in `sums`. At most n - 1,
// the largest lag the sample has: when the weighted autocovariances s0 cancel
// to zero the bandwidth is infinite, and a near cancellation makes it larger
// than any integer, so it is capped while still a double.
std::int64_t hobijn_lags(const double* e, std::int64_t n, std::vector<double>& sums) {
    const auto cov_lags = static_cast<std::int64_t>(std::pow(static_cast<double>(n), 2.0 / 9.0));
    sums.resize(static_cast<std::size_t>(cov_lags + 1));
    lag_product_sums(e, n, 0, cov_lags + 1, sums.data());
    const double dn = static_cast<double>(n);
    double s0 = sums[0] / dn, s1 = 0.0;
    for (std::int64_t i = 1; i <= cov_lags; ++i) {
        const double p = sums[i] / (dn / 2.0);
        s0 += p;
        s1 += static_cast<double>(i) * p;
    }
    const double s_hat = s1 / s0;
    const double gamma = 1.1447 * std::pow(s_hat * s_hat, 1.0 / 3.0);
    const double lags = gamma * std::pow(dn, 1.0 / 3.0);
    if (!(lags >= 0.0)) return 0;  // residuals without variance
    if (lags >= dn - 1.0) return n - 1;
    return static_cast<std::int64_t>(lags);
}

}  // namespace

double statsmodels_kpss_p_value(double stat, trend_terms terms) {
    const std::array<double, 4> crit = kpss_critical_values(terms);
    if (std::isnan(stat)) return quiet_nan;
    if (stat <= crit[0]) return kpss_table_p[0];
    if (stat >= crit[3]) return kpss_table_p[3];
    std::size_t j = 0;
    while (stat > crit[j + 1]) ++j;
    const double slope = (kpss_table_p[j + 1] - kpss_table_p[j]) / (crit[j + 1] - crit[j]);
    return slope * (stat - crit[j]) + kpss_table_p[j];
}

test_status statsmodels_kpss(const double* y, std::int64_t n, trend_terms terms, kpss_lag_rule rule,
                             std::int64_t fixed_lags, unit_root_result& out) {
    std::vector<double> residuals;
    return statsmodels_kpss(y, n, terms, rule, fixed_lags, out, residuals);
}

double least_squares_detrend(const double* y, std::int64_t n, bool trend, double* e) {
    // The line is fitted in the centred time index t - (n-1)/2, whose sum of
    // squares n(n^2-1)/12 is exact, so the slope needs no elimination.
    // Each sum runs in index order, one chain of additions, so a pass costs
    // the latency of n additions: a residual is written in the pass that
    // sums it (the residuals' sum with the mean's residuals, or with the
    // trend's).
    const double dn = static_cast<double>(n);
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) sum += y[i];
    const double mean = sum / dn;
    double residual_sum = 0.0;
    if (trend) {
        const double centre = 0.5 * (dn - 1.0);
        double sty = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            e[i] = y[i] - mean;
            sty += (static_cast<double>(i) - centre) * e[i];
        }
        const double beta = sty / (dn * (dn * dn - 1.0) / 12.0);
        for (std::int64_t i = 0; i < n; ++i) {
            e[i] -= beta * (static_cast<double>(i) - centre);
            residual_sum += e[i];
        }
    } else {
        for (std::int64_t i = 0; i < n; ++i) {
            e[i] = y[i] - mean;
            residual_sum += e[i];
        }
    }
    return residual_sum;
}

test_status statsmodels_kpss(const double* y, std::int64_t n, trend_terms terms, kpss_lag_rule rule,
                             std::int64_t fixed_lags, unit_root_result& out,
                             std::vector<double>& e) {
    out = unit_root_result{};
    const std::int64_t shortest =
        statsmodels_kpss_min_length(terms, rule == kpss_lag_rule::automatic);
    if (n < shortest) {
        out.min_nobs = shortest;
        return test_status::too_short;
    }
    if (rule == kpss_lag_rule::fixed && fixed_lags < 0) return test_status::lags_too_large;
    if (rule == kpss_lag_rule::fixed && fixed_lags >= n) return test_status::lags_too_large;
    if (is_constant(y, n)) return test_status::constant_series;
    const double dn = static_cast<double>(n);

    e.resize(static_cast<std::size_t>(n));
    const double drift =
        least_squares_detrend(y, n, terms == trend_terms::constant_trend, e.data()) / dn;
    const double eta = centred_partial_sums_energy(e.data(), n, drift) / (dn * dn);

    std::int64_t lags = fixed_lags;
    std::vector<double> sums;  // the lag sums, each the same whichever call makes it
    if (rule == kpss_lag_rule::automatic) lags = std::min(hobijn_lags(e.data(), n, sums), n - 1);
    if (rule == kpss_lag_rule::legacy) lags = std::min(schwert_lags(n), n - 1);

    const auto known = std::min(static_cast<std::int64_t>(sums.size()), lags + 1);
    sums.resize(static_cast<std::size_t>(lags + 1));
    // Past a few dozen lags the transform is the cheaper way to the rest of
    // the sums (those of the bandwidth search stay as they were).
    if (!fft_lag_sums_pay(n, known, lags))
        lag_product_sums(e.data(), n, known, lags + 1 - known, sums.data() + known);
    else if (!fft_lag_product_sums(e.data(), n, known, lags + 1 - known, sums.data() + known))
        return test_status::ok;  // stopped: the caller reads nothing
    double s_hat = sums[0];
    const double bandwidth = static_cast<double>(lags) + 1.0;
    for (std::int64_t i = 1; i <= lags; ++i)
        s_hat += 2.0 * sums[i] * (1.0 - static_cast<double>(i) / bandwidth);
    s_hat /= dn;

    out.statistic = s_hat > 0.0 ? eta / s_hat : quiet_nan;
    out.pvalue = statsmodels_kpss_p_value(out.statistic, terms);
    out.used_lag = lags;
    out.nobs = n;
    const std::array<double, 4> crit = kpss_critical_values(terms);
    out.critical = {crit[3], crit[1], crit[0]};  // 1 %, 5 %, 10 %
    return test_status::ok;
}

test_status statsmodels_coint(const double* y0, const double* const* x, std::int32_t k,
                              std::int64_t n, trend_terms terms, std::int64_t max_lag,
                              lag_criterion criterion, unit_root_result& out) {
    out = unit_root_result{};
    out.critical = mackinnon_critical_values(terms, k + 1, static_cast<double>(n - 1));
    const std::int64_t shortest = statsmodels_coint_min_length(terms, k, 0);
    if (n < shortest) return refused(n, shortest, shortest, out);
    if (max_lag >= 0 && n < statsmodels_coint_min_length(terms, k, max_lag))
        return refused(n, shortest, statsmodels_coint_min_length(terms, k, max_lag), out);
    if (is_constant(y0, n)) return test_status::constant_series;
    for (std::int32_t j = 0; j < k; ++j)
        if (is_constant(x[j], n)) return test_status::constant_series;
    const double dn = static_cast<double>(n);
    const bool centred = has_constant(terms);
    // With a constant the first stage is fitted on centred columns, which is
    // the constant partialled out: same slopes, same residuals.
    const std::int64_t trend_columns = centred ? term_count(terms) - 1 : 0;
    const std::int64_t columns = trend_columns + k;
    std::vector<double> mean(static_cast<std::size_t>(k) + 1, 0.0);
    const double centre = 0.5 * (dn - 1.0);
    double square_mean = 0.0;
    if (centred) {
        for (std::int32_t j = 0; j < k; ++j) {
            for (std::int64_t i = 0; i < n; ++i) mean[j] += x[j][i];
            mean[j] /= dn;
        }
        for (std::int64_t i = 0; i < n; ++i) mean[k] += y0[i];
        mean[k] /= dn;
        square_mean = (dn * dn - 1.0) / 12.0;  // mean of (i - centre)^2
    }
    const auto row = [&](std::int64_t i, double* r) {
        std::int64_t c = 0;
        const double t = static_cast<double>(i) - centre;
        if (trend_columns >= 1) r[c++] = t;
        if (trend_columns >= 2) r[c++] = t * t - square_mean;
        for (std::int32_t j = 0; j < k; ++j) r[c++] = x[j][i] - mean[j];
        r[c] = y0[i] - mean[k];
    };
    gram_accumulator gram(columns + 1);
    gram.add_rows(n, row);
    const auto p = static_cast<std::int32_t>(columns);
    const gram_fit fit = fit_leading_columns(gram, p, p, n, {});
    if (!fit.solved) return test_status::ok;

    std::vector<double> e(static_cast<std::size_t>(n));
    std::vector<double> r(static_cast<std::size_t>(gram.width()), 0.0);
    double ssr = 0.0, sst = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        row(i, r.data());
        double fitted = 0.0;
        for (std::int32_t j = 0; j < p; ++j) fitted += fit.beta[j] * r[j];
        e[i] = r[p] - fitted;
        ssr += e[i] * e[i];
        sst += r[p] * r[p];
    }
    // statsmodels' collinearity guard: R^2 >= 1 - 100·sqrt(machine epsilon).
    if (!(1.0 - ssr / sst < 1.0 - 100.0 * sqrt_dbl_epsilon)) {
        out.statistic = -std::numeric_limits<double>::infinity();
        out.pvalue = 0.0;
        out.nobs = n - 1;
        return test_status::ok;
    }
    unit_root_result adf;
    const test_status status =
        statsmodels_adf(e.data(), n, trend_terms::none, max_lag, criterion, adf);
    out.min_nobs = adf.min_nobs;
    if (status != test_status::ok) return status;
    out.statistic = adf.statistic;
    out.used_lag = adf.used_lag;
    out.nobs = adf.nobs;
    out.icbest = adf.icbest;
    out.pvalue = mackinnon_p_value(adf.statistic, terms, k + 1);
    return test_status::ok;
}

}  // namespace cpp_core
