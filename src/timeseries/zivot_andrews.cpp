#include "timeseries/zivot_andrews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/gaussian_solve.h"
#include "timeseries/simulated_null.h"
#include "timeseries/statsmodels_convention/gram_regression.h"
#include "timeseries/stop_check.h"

namespace cpp_core {

namespace {

// Zivot and Andrews (1992): Table 2 (break in the intercept), Table 3 (in the
// trend) and Table 4 (in both), the rows for lambda chosen by the data.
constexpr std::array<std::array<double, 3>, 3> za_table{{
    {-5.34, -4.80, -4.58},
    {-4.93, -4.42, -4.11},
    {-5.57, -5.08, -4.82},
}};

// The t statistic of coefficient `c` in the least-squares fit of the last of
// k + 1 columns on the first k, from their (k + 1)^2 cross-products `g`
// (row-major) over `rows` rows: the regressors scaled to a unit diagonal, so
// that the elimination's pivot test is relative, as fit_leading_columns does.
double t_statistic(const std::vector<double>& g, std::int32_t k, std::int32_t c, std::int64_t rows,
                   std::vector<double>& a, std::vector<double>& scale, std::vector<double>& rhs,
                   std::vector<double>& sol, std::vector<std::int32_t>& pivots) {
    const auto w = static_cast<std::size_t>(k) + 1;
    a.resize(static_cast<std::size_t>(k) * k);
    scale.resize(k);
    rhs.resize(k);
    sol.resize(k);
    pivots.resize(k);
    for (std::int32_t i = 0; i < k; ++i) {
        const double d = g[i * w + i];
        if (!(d > 0.0) || !std::isfinite(d)) return quiet_nan;
        scale[i] = 1.0 / std::sqrt(d);
    }
    const double yy = g[k * w + k];
    const double sy = yy > 0.0 ? 1.0 / std::sqrt(yy) : 1.0;
    for (std::int32_t i = 0; i < k; ++i) {
        for (std::int32_t j = 0; j < k; ++j)
            a[static_cast<std::size_t>(i) * k + j] = g[i * w + j] * scale[i] * scale[j];
        rhs[i] = g[i * w + k] * scale[i] * sy;
        sol[i] = rhs[i];
    }
    if (!gaussian_solve(a.data(), sol.data(), k, pivots.data())) return quiet_nan;
    double explained = 0.0;
    for (std::int32_t i = 0; i < k; ++i) explained += sol[i] * rhs[i];
    const double scaled_ssr = std::max(yy * sy * sy - explained, 0.0);
    const double dof = static_cast<double>(rows - k);
    // The scaled coefficient over its scaled standard error: the t statistic
    // does not depend on the columns' scales.
    std::vector<double>& unit = rhs;
    std::fill(unit.begin(), unit.end(), 0.0);
    unit[c] = 1.0;
    gaussian_resolve(a.data(), pivots.data(), unit.data(), k);
    return sol[c] / std::sqrt(scaled_ssr / dof * unit[c]);
}

}  // namespace

std::array<double, 3> zivot_andrews_critical_values(za_break model) {
    return za_table[static_cast<std::size_t>(model)];
}

test_status zivot_andrews(const double* y, std::int64_t n, za_break model, double trim,
                          std::int64_t lags, std::int64_t max_lag, lag_criterion criterion,
                          zivot_andrews_result& out) {
    out = zivot_andrews_result{};
    out.test.critical = zivot_andrews_critical_values(model);
    if (!(trim > 0.0 && trim < 0.5)) return test_status::failed;  // checked by the callers
    if (n < 2) return test_status::too_short;
    const auto range = std::minmax_element(y, y + n);
    if (*range.first == *range.second) return test_status::constant_series;
    if (lags < 0) {
        unit_root_result adf;
        const test_status status =
            statsmodels_adf(y, n, trend_terms::constant_trend, max_lag, criterion, adf);
        if (status != test_status::ok) return status;
        if (adf.used_lag < 0) return test_status::ok;
        lags = adf.used_lag;
    }
    if (lags >= n) return test_status::too_short;  // before any count is narrowed
    const bool intercept = model != za_break::trend;
    const bool slope = model != za_break::constant;
    const std::int32_t breaks = (intercept ? 1 : 0) + (slope ? 1 : 0);
    // Columns: constant, trend, [DU], [DT], y[t-1], d[t-1] .. d[t-lags] | d[t],
    // rows t = lags+1 .. n-1 of y (d[t] = y[t] - y[t-1]).
    const auto p = static_cast<std::int32_t>(lags);
    const std::int32_t k = 2 + breaks + 1 + p;
    const std::int64_t first = lags + 1;
    const std::int64_t rows = n - first;
    const auto cut = static_cast<std::int64_t>(std::floor(trim * static_cast<double>(n)));
    const std::int64_t begin = cut, end = n - cut;
    if (rows - k < 1 || begin >= end) return test_status::too_short;
    out.test.used_lag = lags;
    out.test.nobs = rows;

    // The fixed columns (all but the break terms), centred about their means
    // over the rows but the constant: the slopes and the t statistic of the
    // level are those of the raw columns, and the sums carry the spread of a
    // series at 1e6, not its level.
    const std::int32_t fixed = 2 + 1 + p + 1;  // constant, trend, level, lags, dependent
    std::vector<double> x(static_cast<std::size_t>(rows * fixed));
    std::vector<double> mean(static_cast<std::size_t>(fixed), 0.0);
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::int64_t t = first + r;
        double* row = x.data() + r * fixed;
        row[0] = 1.0;
        row[1] = static_cast<double>(t);
        row[2] = y[t - 1];
        for (std::int32_t j = 1; j <= p; ++j) row[2 + j] = y[t - j] - y[t - j - 1];
        row[fixed - 1] = y[t] - y[t - 1];
        for (std::int32_t c = 1; c < fixed; ++c) mean[c] += row[c];
    }
    for (std::int32_t c = 1; c < fixed; ++c) mean[c] /= static_cast<double>(rows);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int32_t c = 1; c < fixed; ++c) x[r * fixed + c] -= mean[c];
    gram_accumulator gram(fixed);
    gram.add_rows(rows, [&](std::int64_t r, double* row) {
        std::copy(x.data() + r * fixed, x.data() + (r + 1) * fixed, row);
    });
    if (stop_requested()) return test_status::ok;

    // Suffix sums over the rows after each break b: sum x_c and sum t·x_c, so
    // that the break columns' cross-products with the fixed ones are
    // updated in O(columns) per break instead of refitted from the rows.
    // DU_b = [t > b], DT_b = (t - b)·[t > b]: sum DU·x = S(b), sum DT·x =
    // St(b) - b·S(b).
    std::vector<double> s(static_cast<std::size_t>((rows + 1) * fixed), 0.0);
    std::vector<double> st(static_cast<std::size_t>((rows + 1) * fixed), 0.0);
    for (std::int64_t r = rows - 1; r >= 0; --r) {
        const double t = static_cast<double>(first + r);
        for (std::int32_t c = 0; c < fixed; ++c) {
            s[r * fixed + c] = s[(r + 1) * fixed + c] + x[r * fixed + c];
            st[r * fixed + c] = st[(r + 1) * fixed + c] + t * x[r * fixed + c];
        }
    }

    // The design's order: constant, trend, [DU], [DT], level, lags | dependent.
    const std::int32_t w = k + 1;
    std::vector<std::int32_t> position(static_cast<std::size_t>(fixed));
    position[0] = 0;
    position[1] = 1;
    for (std::int32_t c = 2; c < fixed; ++c) position[c] = c + breaks;
    const std::int32_t du = 2, dt = intercept ? 3 : 2;
    const std::int32_t level = 2 + breaks;
    std::vector<double> g(static_cast<std::size_t>(w) * w);
    for (std::int32_t i = 0; i < fixed; ++i)
        for (std::int32_t j = 0; j < fixed; ++j)
            g[static_cast<std::size_t>(position[i]) * w + position[j]] = gram.at(i, j);

    std::vector<double> a, scale, rhs, sol;
    std::vector<std::int32_t> pivots;
    double best = quiet_nan;
    for (std::int64_t bp = begin; bp < end; ++bp) {
        if ((bp - begin) % 1024 == 1023 && stop_requested()) return test_status::ok;
        // statsmodels' dates: a trend break alone starts one row earlier.
        const std::int64_t b_eff = model == za_break::trend ? bp - 1 : bp;
        // Rows after the break: t > b_eff, i.e. r >= b_eff + 1 - first.
        const std::int64_t r0 = std::clamp<std::int64_t>(b_eff + 1 - first, 0, rows);
        const double count = static_cast<double>(rows - r0);
        const double bb = static_cast<double>(b_eff);
        // sum over t > b_eff of (t - b_eff) and its square, t = first+r0 .. n-1
        double sum_dt = 0.0, sum_dt2 = 0.0;
        {
            const double m = count;  // (t - b_eff) runs over lo .. lo + m - 1
            const double lo = static_cast<double>(first + r0) - bb;
            sum_dt = m * lo + m * (m - 1.0) / 2.0;
            sum_dt2 = m * lo * lo + lo * m * (m - 1.0) + (m - 1.0) * m * (2.0 * m - 1.0) / 6.0;
        }
        for (std::int32_t c = 0; c < fixed; ++c) {
            const double sx = s[r0 * fixed + c];
            const double stx = st[r0 * fixed + c] - bb * sx;
            const auto pc = static_cast<std::size_t>(position[c]);
            if (intercept) {
                g[static_cast<std::size_t>(du) * w + pc] = sx;
                g[pc * w + du] = sx;
            }
            if (slope) {
                g[static_cast<std::size_t>(dt) * w + pc] = stx;
                g[pc * w + dt] = stx;
            }
        }
        if (intercept) g[static_cast<std::size_t>(du) * w + du] = count;
        if (slope) g[static_cast<std::size_t>(dt) * w + dt] = sum_dt2;
        if (intercept && slope) {
            g[static_cast<std::size_t>(du) * w + dt] = sum_dt;
            g[static_cast<std::size_t>(dt) * w + du] = sum_dt;
        }
        const double t = t_statistic(g, k, level, rows, a, scale, rhs, sol, pivots);
        if (!std::isnan(t) && (std::isnan(best) || t < best)) {
            best = t;
            out.break_index = bp;
        }
    }
    out.test.statistic = best;
    // The null distribution depends on the trim; it was simulated at 0.15.
    if (trim == 0.15) {
        const null_surface& null = model == za_break::constant ? za_constant_null
                                   : model == za_break::trend  ? za_trend_null
                                                               : za_both_null;
        out.test.pvalue = simulated_null_p_value(null, best, rows);
    }
    return test_status::ok;
}

}  // namespace cpp_core
