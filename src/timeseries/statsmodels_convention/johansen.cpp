#include "timeseries/statsmodels_convention/johansen.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "implied_vol/constants.h"
#include "timeseries/gaussian_solve.h"
#include "timeseries/statsmodels_convention/gram_regression.h"
#include "timeseries/symmetric_eigen.h"

namespace cpp_core {

std::int64_t johansen_min_nobs(std::int32_t p, std::int32_t det_order, std::int32_t k) {
    const std::int64_t coefficients =
        std::int64_t{k} * p + p + (det_order >= 0 ? 1 : 0);  // per regression
    return coefficients + 2 + k;                             // T = n - 1 - k > coefficients
}

namespace {

// The levels without their deterministic terms: the mean (det_order 0), or
// the least-squares line on 0 .. n-1 (det_order 1), fitted about the mean
// time so that the trend's level does not enter the sums.
std::vector<double> detrended(const double* y, std::int32_t p, std::int64_t n,
                              std::int32_t det_order) {
    std::vector<double> out(y, y + p * n);
    if (det_order < 0) return out;
    const double count = static_cast<double>(n), t_mean = (count - 1.0) / 2.0;
    double tt = 0.0;
    for (std::int64_t t = 0; t < n; ++t)
        tt += (static_cast<double>(t) - t_mean) * (static_cast<double>(t) - t_mean);
    for (std::int32_t s = 0; s < p; ++s) {
        double* x = out.data() + s * n;
        double mean = 0.0;
        for (std::int64_t t = 0; t < n; ++t) mean += x[t];
        mean /= count;
        double slope = 0.0;
        if (det_order >= 1) {
            double ty = 0.0;
            for (std::int64_t t = 0; t < n; ++t)
                ty += (static_cast<double>(t) - t_mean) * (x[t] - mean);
            slope = ty / tt;
        }
        for (std::int64_t t = 0; t < n; ++t)
            x[t] = (x[t] - mean) - slope * (static_cast<double>(t) - t_mean);
    }
    return out;
}

void fill_nan(std::int32_t p, johansen_result& out) {
    const auto size = static_cast<std::size_t>(p);
    out.eig.assign(size, quiet_nan);
    out.evec.assign(size * size, quiet_nan);
    out.trace.assign(size, quiet_nan);
    out.max_eig.assign(size, quiet_nan);
}

}  // namespace

test_status johansen(const double* y, std::int32_t p, std::int64_t n, std::int32_t det_order,
                     std::int32_t k, johansen_result& out) {
    fill_nan(p, out);
    out.nobs = 0;
    if (p < 1 || k < 0 || n < johansen_min_nobs(p, det_order, k)) return test_status::too_short;
    for (std::int32_t s = 0; s < p; ++s) {
        const double* x = y + s * n;
        if (std::all_of(x, x + n, [&](double v) { return v == x[0]; }))
            return test_status::constant_series;
    }
    const std::int64_t rows = n - 1 - k;
    out.nobs = rows;
    const std::vector<double> level = detrended(y, p, n, det_order);
    auto diff = [&](std::int32_t s, std::int64_t t) {  // Delta y_{t+1} of series s
        return level[s * n + t + 1] - level[s * n + t];
    };

    // The design of row t = k .. n-2: the kp lagged differences Delta
    // y_{t-1..t-k}, then Delta y_t (p columns), then y_{t-1} (p columns),
    // each about its mean over the rows when the regressions hold a constant.
    const std::int32_t lagged = k * p, columns = lagged + 2 * p;
    auto value = [&](std::int32_t c, std::int64_t r) {
        const std::int64_t t = r + k;
        if (c < lagged) return diff(c % p, t - 1 - c / p);
        if (c < lagged + p) return diff(c - lagged, t);
        return level[(c - lagged - p) * n + t];
    };
    std::vector<double> mean(static_cast<std::size_t>(columns), 0.0);
    if (det_order >= 0) {
        for (std::int32_t c = 0; c < columns; ++c) {
            double sum = 0.0;
            for (std::int64_t r = 0; r < rows; ++r) sum += value(c, r);
            mean[c] = sum / static_cast<double>(rows);
        }
    }
    gram_accumulator gram(columns);
    gram.add_rows(rows, [&](std::int64_t r, double* row) {
        for (std::int32_t c = 0; c < columns; ++c) row[c] = value(c, r) - mean[c];
    });

    // Residual moments of [Delta y_t, y_{t-1}] after the lagged differences:
    // G_ab - G_aZ·G_ZZ^{-1}·G_Zb, solved on G_ZZ scaled to a unit diagonal.
    const std::int32_t q = 2 * p;
    std::vector<double> moments(static_cast<std::size_t>(q) * q);
    for (std::int32_t a = 0; a < q; ++a)
        for (std::int32_t b = 0; b < q; ++b) moments[a * q + b] = gram.at(lagged + a, lagged + b);
    if (lagged > 0) {
        std::vector<double> scale(static_cast<std::size_t>(lagged));
        for (std::int32_t i = 0; i < lagged; ++i) {
            const double d = gram.at(i, i);
            if (!(d > 0.0) || !std::isfinite(d)) return test_status::ok;
            scale[i] = 1.0 / std::sqrt(d);
        }
        std::vector<double> zz(static_cast<std::size_t>(lagged) * lagged);
        for (std::int32_t i = 0; i < lagged; ++i)
            for (std::int32_t j = 0; j < lagged; ++j)
                zz[i * lagged + j] = gram.at(i, j) * scale[i] * scale[j];
        std::vector<std::int32_t> pivots(static_cast<std::size_t>(lagged));
        std::vector<double> beta(static_cast<std::size_t>(lagged));
        for (std::int32_t b = 0; b < q; ++b) {
            for (std::int32_t i = 0; i < lagged; ++i) beta[i] = gram.at(i, lagged + b) * scale[i];
            if (b == 0) {
                if (gaussian_eliminate(zz.data(), lagged, beta.data(), lagged, pivots.data()) <
                    lagged)
                    return test_status::ok;
                back_substitute(zz.data(), lagged, beta.data(), lagged);
            } else {
                gaussian_resolve(zz.data(), pivots.data(), beta.data(), lagged);
            }
            for (std::int32_t a = 0; a < q; ++a) {
                double explained = 0.0;
                for (std::int32_t i = 0; i < lagged; ++i)
                    explained += gram.at(i, lagged + a) * scale[i] * beta[i];
                moments[a * q + b] -= explained;
            }
        }
    }
    const double td = static_cast<double>(rows);
    const auto pp = static_cast<std::size_t>(p) * p;
    std::vector<double> s00(pp), s01(pp), s11(pp);
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j < p; ++j) {
            // the symmetric parts averaged, so that rounding leaves them symmetric
            s00[i * p + j] = 0.5 * (moments[i * q + j] + moments[j * q + i]) / td;
            s11[i * p + j] =
                0.5 * (moments[(p + i) * q + p + j] + moments[(p + j) * q + p + i]) / td;
            s01[i * p + j] = moments[i * q + p + j] / td;
        }

    // S11^{-1} S10 S00^{-1} S01 v = lambda v as the symmetric problem
    // C u = lambda u, C = L^{-1} (W'W) L^{-T}, W = C00^{-1} S01 with
    // S00 = C00 C00' and S11 = L L'; then v = L^{-T} u, so v'S11 v = 1.
    if (!cholesky_lower(s00.data(), p) || !cholesky_lower(s11.data(), p)) return test_status::ok;
    lower_solve(s00.data(), p, s01.data(), p);  // W
    std::vector<double> c(pp, 0.0);
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j < p; ++j) {
            double sum = 0.0;
            for (std::int32_t l = 0; l < p; ++l) sum += s01[l * p + i] * s01[l * p + j];
            c[i * p + j] = sum;
        }
    lower_solve(s11.data(), p, c.data(), p);  // L^{-1} W'W
    // (L^{-1} (L^{-1} W'W)')' = L^{-1} W'W L^{-T}, the matrix being symmetric
    std::vector<double> ct(pp);
    for (std::int32_t i = 0; i < p; ++i)
        for (std::int32_t j = 0; j < p; ++j) ct[i * p + j] = c[j * p + i];
    lower_solve(s11.data(), p, ct.data(), p);
    std::vector<double> values(static_cast<std::size_t>(p)), vectors(pp);
    jacobi_eigen(ct.data(), p, values.data(), vectors.data());
    lower_transpose_solve(s11.data(), p, vectors.data(), p);

    std::vector<std::int32_t> order(static_cast<std::size_t>(p));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::int32_t a, std::int32_t b) { return values[a] > values[b]; });
    for (std::int32_t j = 0; j < p; ++j) {
        const std::int32_t from = order[j];
        out.eig[j] = values[from];
        const double sign = vectors[from] < 0.0 ? -1.0 : 1.0;  // first element >= 0
        for (std::int32_t i = 0; i < p; ++i) out.evec[i * p + j] = sign * vectors[i * p + from];
    }
    double tail = 0.0;
    for (std::int32_t r = p - 1; r >= 0; --r) {
        const double term = -td * std::log1p(-out.eig[r]);
        out.max_eig[r] = term;
        tail += term;
        out.trace[r] = tail;
    }
    return test_status::ok;
}

}  // namespace cpp_core
