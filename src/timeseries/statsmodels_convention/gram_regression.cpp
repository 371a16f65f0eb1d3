/*
 * Accumulates products of design columns block by block, then solves least squares from them
 * alone, without revisiting the rows. The fit scales the normal equations to a unit diagonal,
 * solves them, and converts coefficients and residual sum back to the data's units. It keeps the
 * scaled quantities, from which t statistics are formed on request.
 */
#include "timeseries/statsmodels_convention/gram_regression.h"

#include <cmath>

#include "implied_vol/constants.h"
#include "timeseries/gaussian_solve.h"
#include "timeseries/product_sums.h"

namespace cpp_core {

gram_accumulator::gram_accumulator(std::int64_t columns)
    : width_(product_sums_width(columns)),
      sums_(static_cast<std::size_t>(width_ * width_), 0.0),
      block_(static_cast<std::size_t>(gram_block_rows * width_), 0.0) {}

void gram_accumulator::flush(std::int64_t rows) {
    accumulate_product_sums(block_.data(), rows, width_, sums_.data());
}

double gram_fit::t_stat(std::int32_t column) const {
    // Scaling back by sy / scale[column] recovers the scaled coefficient, matching the scaled
    // variance. A column not listed in t_columns has a NaN diagonal, so its t statistic is NaN.
    const double variance = scaled_ssr / residual_dof * scaled_inverse_diagonal[column];
    return beta[column] * scale[static_cast<std::size_t>(scale.size() - 1)] / scale[column] /
           std::sqrt(variance);
}

gram_fit fit_leading_columns(const gram_accumulator& gram, std::int32_t k, std::int32_t dependent,
                             std::int64_t rows, const std::vector<std::int32_t>& t_columns) {
    gram_fit fit;
    fit.ssr = quiet_nan;
    // scale[0..k-1] for the regressors, scale[k] for the dependent column.
    fit.scale.assign(static_cast<std::size_t>(k) + 1, 1.0);
    for (std::int32_t i = 0; i < k; ++i) {
        const double d = gram.at(i, i);
        // The negated test also catches NaN; the early return leaves solved false, ssr NaN and
        // beta empty.
        if (!(d > 0.0) || !std::isfinite(d)) return fit;  // a zero (or non-finite) column
        fit.scale[i] = 1.0 / std::sqrt(d);
    }
    const double yy = gram.at(dependent, dependent);
    // A dependent column of zeros keeps the unit scale: its fit is exact.
    if (yy > 0.0) fit.scale[k] = 1.0 / std::sqrt(yy);
    const double sy = fit.scale[k];

    std::vector<double> a(static_cast<std::size_t>(k) * k), b(k), work(k);
    std::vector<std::int32_t> pivots(k);
    for (std::int32_t i = 0; i < k; ++i) {
        for (std::int32_t j = 0; j < k; ++j)
            a[static_cast<std::size_t>(i) * k + j] = gram.at(i, j) * fit.scale[i] * fit.scale[j];
        b[i] = gram.at(i, dependent) * fit.scale[i] * sy;
        // The solve overwrites work with the solution, while b is still needed for the explained
        // sum.
        work[i] = b[i];
    }
    if (!gaussian_solve(a.data(), work.data(), k, pivots.data())) return fit;
    double explained = 0.0;
    for (std::int32_t i = 0; i < k; ++i) explained += work[i] * b[i];
    fit.scaled_ssr = yy * sy * sy - explained;
    if (fit.scaled_ssr < 0.0) fit.scaled_ssr = 0.0;  // an exact fit, up to rounding
    fit.ssr = fit.scaled_ssr / (sy * sy);
    fit.beta.resize(k);
    // With x'x = 4, x'y = 8 and yy = 16, the scales are 0.5 and 0.25, the scaled solution is 1,
    // and beta is 1 * 0.5 / 0.25 = 2.
    for (std::int32_t i = 0; i < k; ++i) fit.beta[i] = work[i] * fit.scale[i] / sy;
    fit.residual_dof = static_cast<double>(rows - k);
    fit.scaled_inverse_diagonal.assign(k, quiet_nan);
    for (const std::int32_t c : t_columns) {
        // Solving for unit vector c, with the elimination already done, gives column c of the
        // inverse; its entry c is the diagonal.
        std::vector<double> e(k, 0.0);
        e[c] = 1.0;
        gaussian_resolve(a.data(), pivots.data(), e.data(), k);
        fit.scaled_inverse_diagonal[c] = e[c];
    }
    fit.solved = true;
    return fit;
}

}  // namespace cpp_core
