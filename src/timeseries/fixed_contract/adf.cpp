#include "timeseries/fixed_contract/adf.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/gaussian_solve.h"
#include "timeseries/product_sums.h"

namespace cpp_core {

namespace {

constexpr double initial_best_aic = 1e9;  // stands until a lag is selected
constexpr double ssr_floor = 1e-9;        // keeps ln(SSR/m) finite for exact fits
constexpr double variance_floor = 1e-12;  // below it the statistic is reported as 0
constexpr std::int64_t min_common_rows = 5;

// Asymptotic 1 %, 5 % and 10 % critical values of the Dickey-Fuller t statistic
// (and, for the constant-only case, one coarser step at -1.62).
struct p_value_steps {
    double below[4];
    double p_value[4];
    int count;
};
constexpr p_value_steps constant_steps{{-3.43, -2.86, -2.57, -1.62}, {0.01, 0.05, 0.1, 0.45}, 4};
constexpr p_value_steps trend_steps{{-3.96, -3.41, -3.12, 0.0}, {0.01, 0.05, 0.1, 0.0}, 3};
constexpr p_value_steps no_term_steps{{-2.56, -1.94, -1.62, 0.0}, {0.01, 0.05, 0.1, 0.0}, 3};
constexpr double p_value_above_all = 0.99;

struct deterministic_terms {
    std::int32_t constant;  // 1: a column of ones
    std::int32_t trend;     // 1: the time index s + 1
};

deterministic_terms columns_of(trend_terms terms) {
    switch (terms) {
        case trend_terms::none: return {0, 0};
        case trend_terms::constant: return {1, 0};
        case trend_terms::constant_trend: return {1, 1};
        case trend_terms::constant_trend_quadratic: break;
    }
    // No critical values are tabulated for a quadratic trend.
    throw std::invalid_argument("the ADF test takes no quadratic trend term");
}

fast_adf_result short_series_result() { return {false, quiet_nan, quiet_nan, quiet_nan, -1}; }

fast_adf_result main_result(double stat, double best_aic, std::int64_t best_lag,
                            trend_terms terms) {
    return {true, stat, best_aic, fast_adf_p_value(stat, terms),
            static_cast<std::int32_t>(best_lag)};
}

// A zeroed buffer of `count` elements. A count no allocator could serve (the
// normal equations of an absurd max_lag) is reported as memory exhaustion
// rather than as std::vector's length error.
template <typename T>
std::vector<T> buffer(std::int64_t count) {
    if (count < 0 || static_cast<std::uint64_t>(count) > std::vector<T>().max_size())
        throw std::bad_alloc();
    return std::vector<T>(static_cast<std::size_t>(count));
}

// The k x k normal matrix of a lag, both triangles, rows `lda` apart, from the
// lower triangle of the product sums (the kernels fill the lower triangle;
// above it only in part).
void copy_normal_matrix(const double* sums, std::int64_t width, std::int64_t k, double* a,
                        std::int64_t lda) {
    for (std::int64_t i = 0; i < k; ++i)
        for (std::int64_t j = 0; j < k; ++j)
            a[i * lda + j] = i >= j ? sums[i * width + j] : sums[j * width + i];
}

constexpr std::int64_t block_rows = 64;  // rows gathered at a time: 24 KB at width 48

}  // namespace

double fast_adf_p_value(double stat, trend_terms terms) {
    const deterministic_terms t = columns_of(terms);
    const p_value_steps& steps = t.trend      ? trend_steps
                                 : t.constant ? constant_steps
                                              : no_term_steps;
    // Strict, ordered comparisons: a value equal to a threshold falls to the
    // next step, and NaN to the last.
    for (int i = 0; i < steps.count; ++i)
        if (stat < steps.below[i]) return steps.p_value[i];
    return p_value_above_all;
}

fast_adf_result fast_adf(const strided_view& y, std::int32_t max_lag, trend_terms terms) {
    return detail::fast_adf_at(product_sums_level(), y, max_lag, terms);
}

fast_adf_result detail::fast_adf_at(simd_level level, const strided_view& y, std::int32_t max_lag,
                                    trend_terms trend, adf_elimination elimination,
                                    std::int64_t* eliminations) {
    require_simd_level(level);
    const deterministic_terms terms = columns_of(trend);
    const std::int64_t n = length_as_int32(y);
    const std::int64_t P = max_lag;
    // 64-bit arithmetic: P + 2 and n - P - 1 must not wrap at the 32-bit limits.
    // An empty series has nothing to test, whatever max_lag says.
    if (n == 0 || n < P + 2) return short_series_result();
    const std::int64_t m = n - P - 1;  // common sample: rows s = P .. n-2
    if (m < min_common_rows) return short_series_result();

    double best_aic = initial_best_aic;
    std::int64_t best_lag = -1;
    double stat = 0.0;
    if (P < 0) return main_result(stat, best_aic, best_lag, trend);

    const std::int64_t q = terms.constant + terms.trend;  // position of the lagged level
    // Row layout for the largest lag: [1] [s+1] y[s] d[s-1] .. d[s-P] | d[s] | zero padding.
    // Every smaller lag's regressors are a leading part of it, so one pass over
    // the common sample yields the normal equations of every lag: A_p is the
    // leading k x k block, b_p the leading part of the dependent value's row.
    const std::int64_t K = P + 1 + q;
    const std::int64_t width = product_sums_width(K + 1);

    // The largest buffer first, so an impossible max_lag fails before anything
    // else is allocated or touched.
    std::vector<double> sums = buffer<double>(width * width);
    std::vector<double> factors = buffer<double>(K * K);  // an elimination, rows K apart
    std::vector<double> reduced_b = buffer<double>(K);    // its reduced right-hand side
    std::vector<std::int32_t> pivots = buffer<std::int32_t>(K);
    std::vector<std::int32_t> reach = buffer<std::int32_t>(K);
    std::vector<double> beta = buffer<double>(K);
    std::vector<double> z = buffer<double>(K);
    std::vector<double> d = buffer<double>(n - 1);
    std::vector<double> block = buffer<double>(block_rows * width);

    for (std::int64_t i = 0; i + 1 < n; ++i) d[i] = y[i + 1] - y[i];
    // With a constant in the regression the lagged level enters as its deviation
    // from the level at the first row of the common sample: the constant absorbs
    // the shift, so the fit and the statistic are those of the raw level in
    // exact arithmetic, without the sums of the level's square cancelling
    // against the constant's when the series sits far from zero.
    const double level_origin = terms.constant ? y[P] : 0.0;

    for (std::int64_t r0 = 0; r0 < m; r0 += block_rows) {
        const std::int64_t rows = std::min(block_rows, m - r0);
        for (std::int64_t rr = 0; rr < rows; ++rr) {
            const std::int64_t s = P + r0 + rr;
            double* xr = block.data() + rr * width;
            std::int64_t col = 0;
            if (terms.constant) xr[col++] = 1.0;
            if (terms.trend) xr[col++] = static_cast<double>(s + 1);
            xr[col++] = y[s] - level_origin;  // exactly y[s] without a constant
            for (std::int64_t j = 1; j <= P; ++j) xr[col++] = d[s - j];
            xr[col] = d[s];  // the padding columns stay zero
        }
        accumulate_product_sums_at(level, block.data(), rows, width, sums.data());
    }

    const double* b = sums.data() + K * width;  // row K: b[j] = sum d[s]·x[j], then yy
    const double yy = b[K];
    const double rows_m = static_cast<double>(m);

    // An elimination of one lag's system also serves every smaller lag whose
    // pivots it found inside that lag's block. For k unknowns, suppose the
    // pivot rows of steps 0 .. k-1 of an elimination of a larger system (of
    // which this lag's normal equations are the leading block) are all below
    // k. Then the k x k elimination alone does the same operations on the
    // same values in the same order: its search over rows i .. k-1 meets the
    // same values in the same order and stops at the same first largest row
    // (the larger search went past row k-1 only if a later row was strictly
    // larger), so the singular test sees the same magnitude; the exchanges
    // stay inside the block; and every update a[j][l] -= f·a[i][l],
    // b[j] -= f·b[i] with j, l < k reads only entries of the block. So the
    // leading k x k block of the factors, the leading k pivots and the leading
    // k entries of the reduced right-hand side are the small system's own, bit
    // for bit, and only its back-substitution is left. This holds for the
    // columns the larger elimination finished before it stopped at a singular
    // pivot, too. A lag that the latest elimination does not serve is
    // eliminated on its own, and that elimination serves the lags after it.
    std::int32_t eliminated_columns = 0;  // of the latest elimination
    if (eliminations) *eliminations = 0;

    for (std::int64_t p = P; p >= 0; --p) {
        const std::int32_t k = static_cast<std::int32_t>(p + 1 + q);
        const bool served = elimination == detail::adf_elimination::shared &&
                            k <= eliminated_columns && reach[k - 1] < k;
        if (!served) {
            if (eliminations) ++*eliminations;
            copy_normal_matrix(sums.data(), width, k, factors.data(), K);
            for (std::int64_t j = 0; j < k; ++j) reduced_b[j] = b[j];
            eliminated_columns =
                gaussian_eliminate(factors.data(), K, reduced_b.data(), k, pivots.data());
            // reach[i]: the farthest row that any of steps 0 .. i took its pivot from.
            for (std::int32_t i = 0; i < eliminated_columns; ++i)
                reach[i] = i == 0 ? pivots[0] : std::max(reach[i - 1], pivots[i]);
            if (eliminated_columns < k) continue;  // singular: the lag is skipped
        }
        for (std::int64_t j = 0; j < k; ++j) beta[j] = reduced_b[j];
        back_substitute(factors.data(), K, beta.data(), k);

        double fitted = 0.0;
        for (std::int64_t j = 0; j < k; ++j) fitted += beta[j] * b[j];
        double ssr = yy - fitted;
        if (ssr_floor > ssr) ssr = ssr_floor;  // NaN passes unchanged
        // Gaussian AIC less m·(ln 2π + 1), a constant over lags on a common sample.
        const double aic =
            std::log(ssr / rows_m) * rows_m + static_cast<double>(2 * std::int64_t{k});

        // Strict improvement only: scanning from the largest lag down, ties keep
        // the larger lag, and NaN never replaces nor is replaced.
        if (best_lag == -1 || best_aic > aic) {
            best_aic = aic;
            best_lag = p;
            // Diagonal element q of A^-1, from the elimination just used: the same
            // pivots and multipliers a fresh solve of A·z = e_q would use.
            for (std::int64_t j = 0; j < k; ++j) z[j] = 0.0;
            z[q] = 1.0;
            gaussian_resolve(factors.data(), K, pivots.data(), z.data(), k);
            const double var = ssr / static_cast<double>(m - k) * z[q];
            stat = var > variance_floor ? beta[q] / std::sqrt(var) : 0.0;
        }
    }
    return main_result(stat, best_aic, best_lag, trend);
}

}  // namespace cpp_core
