#include "timeseries/simulated_null.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "implied_vol/constants.h"

namespace cpp_core {

namespace {

constexpr auto grid_size = static_cast<std::size_t>(null_table_size);

// The surface's quantiles at T = max(nobs, smallest_nobs), one per
// probability of the grid.
std::array<double, grid_size> quantiles_at(const null_surface& surface, std::int64_t nobs) {
    const double t = std::max(static_cast<double>(nobs), surface.smallest_nobs);
    const double root = std::sqrt(t);
    std::array<double, grid_size> q{};
    for (std::size_t i = 0; i < grid_size; ++i) {
        const auto& b = surface.b[i];
        q[i] = b[0] + b[1] / root + b[2] / t + b[3] / (t * t);
        // The fitted surfaces increase in p at every T (checked when they are
        // generated); this keeps the reading monotone whatever the rounding.
        if (i > 0) q[i] = std::max(q[i], q[i - 1]);
    }
    return q;
}

// The grid's index of probability p (one of its entries).
constexpr std::size_t grid_index(double p) {
    std::size_t i = 0;
    while (null_table_probabilities[i] != p) ++i;
    return i;
}

}  // namespace

double simulated_null_p_value(const null_surface& surface, double statistic, std::int64_t nobs) {
    if (std::isnan(statistic)) return quiet_nan;
    constexpr std::size_t size = grid_size;
    const std::array<double, size> q = quantiles_at(surface, nobs);
    if (statistic <= q[0]) return null_table_probabilities[0];
    if (statistic >= q[size - 1]) return null_table_probabilities[size - 1];
    // q[i] <= statistic < q[i + 1], so the step is positive.
    const std::size_t i =
        static_cast<std::size_t>(std::upper_bound(q.begin(), q.end(), statistic) - q.begin()) - 1;
    const double w = (statistic - q[i]) / (q[i + 1] - q[i]);
    const double z =
        null_table_probits[i] + w * (null_table_probits[i + 1] - null_table_probits[i]);
    return 0.5 * std::erfc(-z / std::sqrt(2.0));
}

std::array<double, 3> simulated_null_critical_values(const null_surface& surface,
                                                     std::int64_t nobs) {
    const std::array<double, grid_size> q = quantiles_at(surface, nobs);
    return {q[grid_index(0.01)], q[grid_index(0.05)], q[grid_index(0.10)]};
}

}  // namespace cpp_core
