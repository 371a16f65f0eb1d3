// The ADF test's building blocks for tests, and a deliberately plain
// re-statement of the whole test (normal equations rebuilt from the rows for
// every lag, a textbook elimination solved afresh for the variance) against
// which the one-pass production routine is compared bit for bit.
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "implied_vol/constants.h"
#include "internal.h"
#include "module/array_view.h"
#include "module/options.h"
#include "timeseries/fixed_contract/adf.h"
#include "timeseries/gaussian_solve.h"
#include "timeseries/product_sums.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {

using matrix = std::vector<std::vector<double>>;

// Partial pivoting exactly as written in the textbook: whole rows exchanged,
// every column from i on updated.
bool plain_gaussian_solve(matrix& A, std::vector<double>& b) {
    const std::size_t k = b.size();
    for (std::size_t i = 0; i < k; ++i) {
        double best = std::fabs(A[i][i]);
        std::size_t pivot = i;
        for (std::size_t j = i + 1; j < k; ++j)
            if (std::fabs(A[j][i]) > best) {
                best = std::fabs(A[j][i]);
                pivot = j;
            }
        if (1e-12 > best) return false;
        if (pivot != i) {
            std::swap(A[i], A[pivot]);
            std::swap(b[i], b[pivot]);
        }
        for (std::size_t j = i + 1; j < k; ++j) {
            const double f = A[j][i] / A[i][i];
            b[j] = b[j] - f * b[i];
            for (std::size_t l = i; l < k; ++l) A[j][l] = A[j][l] - f * A[i][l];
        }
    }
    for (std::size_t i = k; i-- > 0;) {
        double u = 0.0;
        for (std::size_t l = i + 1; l < k; ++l) u += A[i][l] * b[l];
        b[i] = (b[i] - u) / A[i][i];
    }
    return true;
}

struct plain_adf_result {
    std::map<std::string, double> result;
    std::vector<double> criteria;  // per lag from max_lag down; NaN when skipped
};

plain_adf_result plain_adf(const strided_view& view, std::int32_t max_lag,
                           const std::string& regression) {
    const std::int64_t n = view.size, P = max_lag;
    plain_adf_result out;
    out.result = {{"adf_stat", quiet_nan}, {"p_value", quiet_nan}, {"used_lag", -1.0}};
    if (n == 0 || n < P + 2 || n - P - 1 < 5) return out;
    std::vector<double> y(n), d(n - 1);
    for (std::int64_t i = 0; i < n; ++i) y[i] = view[i];
    for (std::int64_t i = 0; i + 1 < n; ++i) d[i] = y[i + 1] - y[i];
    const std::int64_t m = n - P - 1;
    const int c = (regression == "c" || regression == "ct") ? 1 : 0;
    const int tau = regression == "ct" ? 1 : 0;
    const std::int64_t q = c + tau;
    double best_aic = 1e9, stat = 0.0;
    std::int64_t best_lag = -1;
    for (std::int64_t p = P; p >= 0; --p) {
        const std::size_t k = static_cast<std::size_t>(p + 1 + c + tau);
        matrix A(k, std::vector<double>(k, 0.0));
        std::vector<double> b(k, 0.0), x(k);
        double yy = 0.0;
        for (std::int64_t r = 0; r < m; ++r) {
            const std::int64_t s = P + r;
            std::size_t pos = 0;
            if (c) x[pos++] = 1.0;
            if (tau) x[pos++] = static_cast<double>(s + 1);
            x[pos++] = c ? y[s] - y[P] : y[s];  // the level relative to its first value
            for (std::int64_t j = 1; j <= p; ++j) x[pos++] = d[s - j];
            const double v = d[s];
            for (std::size_t j = 0; j < k; ++j) {
                for (std::size_t i = 0; i < k; ++i) A[j][i] += x[i] * x[j];
                b[j] += v * x[j];
            }
            yy += v * v;
        }
        matrix A1 = A;
        std::vector<double> beta = b;
        if (!plain_gaussian_solve(A1, beta)) {
            out.criteria.push_back(quiet_nan);
            continue;
        }
        double u = 0.0;
        for (std::size_t j = 0; j < k; ++j) u += beta[j] * b[j];
        double ssr = yy - u;
        if (1e-9 > ssr) ssr = 1e-9;
        const double aic = std::log(ssr / static_cast<double>(m)) * static_cast<double>(m) +
                           static_cast<double>(2 * k);
        out.criteria.push_back(aic);
        if (best_lag == -1 || best_aic > aic) {
            best_aic = aic;
            best_lag = p;
            matrix A2 = A;
            std::vector<double> e(k, 0.0);
            e[q] = 1.0;
            plain_gaussian_solve(A2, e);
            const double var = ssr / static_cast<double>(m - static_cast<std::int64_t>(k)) * e[q];
            stat = var > 1e-12 ? beta[q] / std::sqrt(var) : 0.0;
        }
    }
    out.result = {{"adf_stat", stat},
                  {"best_aic", best_aic},
                  {"p_value", fast_adf_p_value(stat, binding::parse_regression(regression))},
                  {"used_lag", static_cast<double>(best_lag)}};
    return out;
}

}  // namespace

void add_adf_internals(py::module_& m) {
    // gaussian_solve on a copy: (solved, b as the routine left it).
    m.def("gaussian_solve", [](matrix A, std::vector<double> b) {
        const auto k = static_cast<std::int32_t>(b.size());
        if (A.size() != b.size()) throw std::invalid_argument("A must be k x k for k = len(b)");
        std::vector<double> flat;
        for (const auto& row : A) {
            if (row.size() != b.size())
                throw std::invalid_argument("A must be k x k for k = len(b)");
            flat.insert(flat.end(), row.begin(), row.end());
        }
        const bool solved = gaussian_solve(flat.data(), b.data(), k);
        return std::make_tuple(solved, b);
    });
    // The textbook elimination, for bitwise comparison with gaussian_solve.
    m.def("plain_gaussian_solve", [](matrix A, std::vector<double> b) {
        const bool solved = plain_gaussian_solve(A, b);
        return std::make_tuple(solved, b);
    });
    m.def("adf_p_value", [](double stat, const std::string& regression) {
        return fast_adf_p_value(stat, binding::parse_regression(regression));
    });
    // fast_adf with the product-sum kernels of the named level; per_lag
    // eliminates every lag's system on its own instead of sharing one
    // elimination among the lags.
    m.def(
        "fast_adf_at",
        [](const std::string& level, const binding::float64_array& y, std::int32_t max_lag,
           const std::string& regression, bool per_lag) {
            return binding::fast_adf_result_map(detail::fast_adf_at(
                level_named(level), binding::take_view(y), max_lag,
                binding::parse_regression(regression),
                per_lag ? detail::adf_elimination::per_lag : detail::adf_elimination::shared));
        },
        py::arg("level"), py::arg("y"), py::arg("max_lag"), py::arg("regression"),
        py::arg("per_lag") = false);
    // How many systems fast_adf eliminated (one per lag on the per-lag path).
    m.def("adf_eliminations",
          [](const binding::float64_array& y, std::int32_t max_lag, const std::string& regression) {
              std::int64_t eliminations = 0;
              detail::fast_adf_at(product_sums_level(), binding::take_view(y), max_lag,
                                  binding::parse_regression(regression),
                                  detail::adf_elimination::shared, &eliminations);
              return eliminations;
          });
    // Sums of products over the rows of a 2-d block whose width is a multiple
    // of product_sums_padding, by the kernels of the named level.
    m.def("product_sums",
          [](const py::array_t<double, py::array::c_style | py::array::forcecast>& x,
             const std::string& level) {
              const simd_level forced = level_named(level);
              require_simd_level(forced);
              if (x.ndim() != 2 || x.shape(1) % product_sums_padding != 0)
                  throw std::invalid_argument("x must be 2-d with a width that is a multiple of 8");
              const auto rows = x.shape(0), width = x.shape(1);
              py::array_t<double> sums({width, width});
              std::fill(sums.mutable_data(), sums.mutable_data() + width * width, 0.0);
              accumulate_product_sums_at(forced, x.data(), rows, width, sums.mutable_data());
              return sums;
          });
    m.attr("product_sums_padding") = product_sums_padding;
    m.def("plain_adf",
          [](const binding::float64_array& y, std::int32_t max_lag, const std::string& regression) {
              return plain_adf(binding::take_view(y), max_lag, regression).result;
          });
    // Criterion of every lag from max_lag down to 0 (NaN for a singular system).
    m.def("adf_lag_criteria",
          [](const binding::float64_array& y, std::int32_t max_lag, const std::string& regression) {
              return plain_adf(binding::take_view(y), max_lag, regression).criteria;
          });
}

}  // namespace cpp_core::internal
