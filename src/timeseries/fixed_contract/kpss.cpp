#include "timeseries/fixed_contract/kpss.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "timeseries/kpss_critical_values.h"
#include "timeseries/kpss_kernels.h"
#include "timeseries/kpss_lag_sums.h"
#include "timeseries/schwert_lags.h"

namespace cpp_core {

namespace {

constexpr double trend_denominator_floor = 1e-9;  // |n*sum(t^2) - sum(t)^2| below this

constexpr double p_value_above_table = 0.2;  // any p-value above 0.1, and NaN
constexpr double p_value_untabulated = 0.1;  // no deterministic terms

// The step p-value: strictly above the 1 %, 5 % or 10 % point.
double look_up(const std::array<double, 4>& critical, double stat) {
    if (stat > critical[3]) return 0.01;
    if (stat > critical[1]) return 0.05;
    if (stat > critical[0]) return 0.1;
    return p_value_above_table;
}

// Residuals into e by the terms, with the sums of the lags 0 .. 8 << size - 1
// into out, in one pass; returns S[0]^2 + ... + S[n-1]^2.
double detrend(const strided_view& y, std::int64_t n, trend_terms terms,
               const kpss_detail::kernels& k, int size, double* e, double* out) {
    const double dn = static_cast<double>(n);
    switch (terms) {
        case trend_terms::constant: {
            double sum = 0.0;
            for (std::int64_t i = 0; i < n; ++i) sum += y[i];
            const double mean = sum / dn;
            return k.fill_demeaned(size, n, kpss_detail::demeaned{y, mean}, e, out);
        }
        case trend_terms::constant_trend: {
            // Least-squares line through (t, y) with t = 1 .. n, in closed form.
            double st = 0.0, sy = 0.0, sty = 0.0, stt = 0.0;
            // t = i + 1 counted in doubles, exact far beyond 2^31, which spares a
            // conversion whose false dependency would chain the steps.
            double t = 0.0;
            for (std::int64_t i = 0; i < n; ++i) {
                t += 1.0;
                const double yi = y[i];
                st += t;
                sy += yi;
                sty += t * yi;
                stt += t * t;
            }
            double delta = dn * stt - st * st;
            // Zero for a single point: any fit through it leaves residual 0.
            if (std::fabs(delta) < trend_denominator_floor) delta = trend_denominator_floor;
            const double beta = (dn * sty - sy * st) / delta;
            const double alpha = (sy - beta * st) / dn;
            return k.fill_detrended(size, n, kpss_detail::detrended{y, beta, alpha}, e, out);
        }
        case trend_terms::none:
        case trend_terms::constant_trend_quadratic:  // refused by fast_kpss_at
            break;
    }
    return k.fill_as_given(size, n, kpss_detail::as_given{y}, e, out);
}

}  // namespace

std::int32_t fast_kpss_automatic_lags(std::int32_t n) {
    return static_cast<std::int32_t>(schwert_lags(n));
}

double fast_kpss_p_value(double stat, trend_terms terms) {
    switch (terms) {
        case trend_terms::constant:
        case trend_terms::constant_trend: return look_up(kpss_critical_values(terms), stat);
        case trend_terms::none:
        case trend_terms::constant_trend_quadratic: break;
    }
    return p_value_untabulated;
}

fast_kpss_result fast_kpss(const strided_view& y, trend_terms terms, fast_kpss_lag_choice lags) {
    return detail::fast_kpss_at(kpss_lag_sums_level(), y, terms, lags);
}

namespace detail {

fast_kpss_result fast_kpss_at(simd_level level, const strided_view& y, trend_terms terms,
                              fast_kpss_lag_choice lag_option) {
    require_simd_level(level);
    // No critical values are tabulated for a quadratic trend.
    if (terms == trend_terms::constant_trend_quadratic)
        throw std::invalid_argument("the KPSS test takes no quadratic trend term");
    const kpss_detail::kernels& k = kpss_detail::kernels_at(level);
    const std::int32_t n = length_as_int32(y);
    const double dn = static_cast<double>(n);
    // Allocated before any work, so that a series too large to hold fails at
    // once; every element is written before it is read.
    const std::unique_ptr<double[]> e(new double[static_cast<std::size_t>(n)]);

    const std::int32_t lags = lag_option.automatic ? fast_kpss_automatic_lags(n) : lag_option.count;
    // Lags from n on have no products and add nothing to the long-run
    // variance, so the sums stop at n - 1 and a lag count near 2^31 ends at
    // once. The Bartlett weights still use the full count.
    const std::int64_t last = std::max<std::int64_t>(0, std::min<std::int64_t>(lags, n - 1));

    // The first lags (lag 0 being the sum of squares) are summed in the same
    // pass that makes the residuals; the rest in sweeps of their own.
    const int head_size = kpss_detail::sweep_size(k, last + 1);
    const std::int64_t head = std::min(kpss_detail::lags_of_size(head_size), last + 1);
    double sums[kpss_detail::max_block];
    const double partial_sum_squares = detrend(y, n, terms, k, head_size, e.get(), sums);
    // n^2 as an exact integer: n can reach 2^31 - 1.
    const double eta = partial_sum_squares / static_cast<double>(static_cast<std::int64_t>(n) * n);

    // Bartlett long-run variance, each autocovariance divided by n.
    const double weight_scale = static_cast<double>(lags) + 1.0;
    double lambda = sums[0] / dn;
    // Adds the lags first .. first + count - 1 in increasing order.
    const auto add_lags = [&](const double* lag_sums, std::int64_t first, std::int64_t count) {
        for (std::int64_t j = 0; j < count; ++j) {
            const double gamma = lag_sums[j] / dn;
            const double w = 1.0 - static_cast<double>(first + j) / weight_scale;
            lambda = lambda + (w + w) * gamma;
        }
    };
    add_lags(sums + 1, 1, head - 1);
    for (std::int64_t first = head; first <= last; first += kpss_detail::max_block) {
        const std::int64_t count = std::min(kpss_detail::max_block, last - first + 1);
        lag_product_sums_at(level, e.get(), n, first, count, sums);
        add_lags(sums, first, count);
    }

    const double stat = eta / lambda;
    return {stat, lags, fast_kpss_p_value(stat, terms)};
}

}  // namespace detail

}  // namespace cpp_core
