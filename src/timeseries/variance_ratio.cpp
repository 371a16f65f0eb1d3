#include "timeseries/variance_ratio.h"

#include <cmath>
#include <vector>

namespace cpp_core {

std::int64_t variance_ratio_max_lags(std::int64_t n, bool overlap) {
    return overlap ? n - 2 : n / 2;
}

test_status variance_ratio(const double* y, std::int64_t n, const variance_ratio_options& options,
                           variance_ratio_result& out) {
    out = variance_ratio_result{};
    const std::int64_t q = options.lags;
    if (n < 4 || q < 2 || q > variance_ratio_max_lags(n, options.overlap))
        return test_status::too_short;
    bool constant = true;
    for (std::int64_t t = 1; t < n && constant; ++t) constant = y[t] == y[0];
    if (constant) return test_status::constant_series;

    // Non-overlapping blocks use the levels up to the last whole block.
    std::int64_t nq = n - 1;
    if (!options.overlap) nq -= nq % q;
    out.nobs = nq + 1;
    const double nqd = static_cast<double>(nq), qd = static_cast<double>(q);
    const double mu = options.terms == trend_terms::constant ? (y[nq] - y[0]) / nqd : 0.0;

    // One-period squared deviations, kept only for the robust variance of
    // overlapping blocks (the other variances are closed forms).
    const bool keep_z2 = options.overlap && options.robust;
    std::vector<double> z2(keep_z2 ? static_cast<std::size_t>(nq) : 0);
    double sum1 = 0.0;
    for (std::int64_t t = 0; t < nq; ++t) {
        const double d = (y[t + 1] - y[t]) - mu;
        const double d2 = d * d;
        if (keep_z2) z2[t] = d2;
        sum1 += d2;
    }
    double sumq = 0.0;
    const std::int64_t step = options.overlap ? 1 : q;
    for (std::int64_t t = q; t <= nq; t += step) {
        const double d = (y[t] - y[t - q]) - qd * mu;
        sumq += d * d;
    }
    double var1 = sum1 / nqd;
    double varq = options.overlap ? sumq / (nqd * qd) : sumq / nqd;
    if (options.debiased && options.overlap) {
        // Lo and MacKinlay's unbiased estimators: nq - 1 degrees of freedom
        // for one period, m = q(nq - q + 1)(1 - q/nq) for q periods.
        var1 *= nqd / (nqd - 1.0);
        const double m = qd * (nqd - qd + 1.0) * (1.0 - qd / nqd);
        varq *= (nqd * qd) / m;
    }

    double variance;
    if (!options.overlap) {
        variance = 2.0 * (qd - 1.0);
    } else if (!options.robust) {
        variance = (2.0 * (2.0 * qd - 1.0) * (qd - 1.0)) / (3.0 * qd);
    } else {
        // theta(q) = sum_k [2(q-k)/q]^2 delta(k), with delta(k) the k-th
        // autocorrelation of the squared deviations scaled by nq.
        // All lags in one pass over t: each cross[k] still adds its terms in
        // increasing t, and the q - 1 sums are independent chains.
        const double scale = sum1 * sum1;
        std::vector<double> cross(static_cast<std::size_t>(q), 0.0);
        for (std::int64_t t = 1; t < nq; ++t) {
            const std::int64_t lags = t < q - 1 ? t : q - 1;
            for (std::int64_t k = 1; k <= lags; ++k) cross[k] += z2[t] * z2[t - k];
        }
        variance = 0.0;
        for (std::int64_t k = 1; k < q; ++k) {
            const double weight = 1.0 - static_cast<double>(k) / qd;
            variance += 4.0 * weight * weight * (nqd * cross[k] / scale);
        }
    }
    out.ratio = varq / var1;
    out.statistic = std::sqrt(nqd) * (out.ratio - 1.0) / std::sqrt(variance);
    out.pvalue = std::erfc(std::fabs(out.statistic) / std::sqrt(2.0));
    return test_status::ok;
}

}  // namespace cpp_core
