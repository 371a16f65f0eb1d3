// The time-series side of cpp_core._ext: the panels of batch/panels.h and the
// k-regressor rolling regression, with their options as enums that
// cpp_core._validation has already chosen from the caller's strings.
#include <pybind11/native_enum.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "batch/panels.h"
#include "batch/rolling.h"
#include "module/public/panel_arrays.h"
#include "module/public/python_watch.h"
#include "module/public/registration.h"
#include "timeseries/kpss_critical_values.h"
#include "timeseries/statsmodels_convention/rolling_regression.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

using float64_array = py::array_t<double>;
using index_array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The results as a dict of arrays, one entry per item; ValueError (or
// MemoryError) for the first item that could not be tested.
py::dict results_dict(const batch::panel_results& results, const char* what) {
    // One bad item fails the whole call here, unlike unit_root_dict in register_unit_root.cpp,
    // which returns a status for each item instead.
    raise_first_failure(results, what);
    return unit_root_arrays(results);
}

// The values a panel reads: its cost, give or take the test's own factor.
std::int64_t panel_work(const batch::matrix_view& panel, std::int64_t items,
                        std::int64_t series_per_item) {
    // For example, 50 pairs over series of 1000 values give 50 * 2 * 1000 = 100000. Tests of
    // single rows pass the row count and 1.
    return items * series_per_item * panel.cols;
}

// Each row is an item of its own. The view, lag bound and enums go unchanged to the batch layer,
// and results_dict runs after the lock is held again, as it creates Python objects.
py::dict adf_panel(const float64_array& y, std::int64_t max_lag, trend_terms terms,
                   lag_criterion criterion, batch::nan_policy policy, const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "y");
    return results_dict(
        watched_without_gil(
            progress, panel_work(panel, panel.rows, 1),
            [&] { return batch::adf_panel(panel, max_lag, terms, criterion, policy); }),
        "series");
}

// The rule and the lags are both handed on whatever the rule is; nothing here checks that they
// agree.
py::dict kpss_panel(const float64_array& y, trend_terms terms, kpss_lag_rule rule,
                    std::int64_t lags, batch::nan_policy policy, const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "y");
    return results_dict(
        watched_without_gil(progress, panel_work(panel, panel.rows, 1),
                            [&] { return batch::kpss_panel(panel, terms, rule, lags, policy); }),
        "series");
}

// Each row of groups is one item: its first entry names the row of Y to be explained, the others
// name the regressors. A row may thus serve in many groups without being copied into a panel for
// each.
py::dict coint_groups(const float64_array& y, const index_array& groups, trend_terms terms,
                      std::int64_t max_lag, lag_criterion criterion, batch::nan_policy policy,
                      const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "Y");
    // The number of dimensions is tested first because shape(1) itself raises on a one-dimensional
    // array. Widths above 2 pass as well, for groups with several regressors.
    if (groups.ndim() != 2 || groups.shape(1) < 2)
        throw py::value_error("pairs must have shape (p, 2)");
    // A flat pointer is enough because index_array asks for C order and int64, converting the
    // input if need be. Entry j of group i is g[i * width + j]. The groups argument owns the
    // buffer, converted or not, and outlives the call below.
    const std::int64_t* g = groups.data();
    const std::int64_t items = groups.shape(0), width = groups.shape(1);
    return results_dict(watched_without_gil(progress, panel_work(panel, items, width),
                                            [&] {
                                                return batch::coint_panel(panel, g, items, width,
                                                                          terms, max_lag, criterion,
                                                                          policy);
                                            }),
                        "pair");
}

// Unlike the panels above, this has no result objects to unpack: the output arrays are allocated
// first and the regression writes straight into their memory.
py::dict rolling(const float64_array& y, const float64_array& x, std::int64_t window,
                 std::int64_t min_obs, double ridge, bool add_constant, bool expanding,
                 const py::object& progress) {
    if (y.ndim() != 1) throw py::value_error("y must be one-dimensional");
    const batch::matrix_view xm = matrix_of(x, "X");
    const std::int64_t n = y.shape(0);
    // Every column view below takes its length from y, so this check is what keeps those views
    // inside X.
    if (xm.rows != n) throw py::value_error("X must have as many rows as y has elements");
    // NumPy strides are in bytes, hence the char pointer. A slice such as a[::2] of doubles is
    // read in place with a stride of 16.
    const strided_view yv{reinterpret_cast<const char*>(y.data()), n, y.strides(0)};
    std::vector<strided_view> columns;
    // A column starts col_stride bytes after the one before and steps by row_stride. In a
    // contiguous X with 3 columns of doubles, column 2 starts at byte 16 and steps by 24.
    for (std::int64_t j = 0; j < xm.cols; ++j)
        columns.push_back({xm.data + j * xm.col_stride, n, xm.row_stride});
    // The constant takes a coefficient of its own, so two regressors with add_constant give
    // outputs of shape (n, 3).
    const std::int64_t p = xm.cols + (add_constant ? 1 : 0);
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)};
    // Allocated here, while the interpreter lock is held, because creating arrays needs it. They
    // stay owned by this function, which keeps the pointers in out valid during the computation.
    py::array_t<double> coefficients(shape), bse(shape), tvalues(shape);
    py::array_t<double> r2(n), fitted(n);
    py::array_t<std::int64_t> nobs(n);
    // The order must follow the members of the struct. Several of them are plain double pointers,
    // so a swap, say of bse and tvalues, would compile and silently exchange the results.
    const statsmodels_rolling_ols_outputs out{coefficients.mutable_data(), r2.mutable_data(),
                                              fitted.mutable_data(),       nobs.mutable_data(),
                                              bse.mutable_data(),          tvalues.mutable_data()};
    // The results go through out, so the lambda returns true merely to give the wrapper a value to
    // pass back. The work estimate leaves the window out: 10000 rows with 4 coefficients count as
    // 40000.
    watched_without_gil(progress, n * p, [&] {
        batch::rolling_ols(yv, columns, window, min_obs, ridge, add_constant, expanding, out);
        return true;
    });
    py::dict d;
    d["coefficients"] = coefficients;
    d["r2"] = r2;
    d["fitted"] = fitted;
    d["nobs"] = nobs;
    d["bse"] = bse;
    d["tvalues"] = tvalues;
    return d;
}

}  // namespace

// Trend, LagCriterion and NanPolicy also serve the functions of register_stattests.cpp and
// register_unit_root.cpp. They are to be defined once only, as pybind11 rejects a second
// registration of the same C++ enum. Each definition takes effect at finalize().
void register_timeseries(py::module_& m) {
    py::native_enum<trend_terms>(m, "Trend", "enum.Enum",
                                 "Deterministic terms of a test regression.")
        .value("NONE", trend_terms::none)
        .value("CONSTANT", trend_terms::constant)
        .value("CONSTANT_TREND", trend_terms::constant_trend)
        .value("CONSTANT_TREND_QUADRATIC", trend_terms::constant_trend_quadratic)
        .finalize();
    // NONE means no search: dfgls, for one, then tests at max_lag itself instead of at a chosen
    // lag.
    py::native_enum<lag_criterion>(m, "LagCriterion", "enum.Enum",
                                   "How an ADF test chooses its lag.")
        .value("AIC", lag_criterion::aic)
        .value("BIC", lag_criterion::bic)
        .value("T_STAT", lag_criterion::t_stat)
        .value("NONE", lag_criterion::none)
        .value("MAIC", lag_criterion::maic)
        .finalize();
    py::native_enum<kpss_lag_rule>(m, "KpssLags", "enum.Enum", "How KPSS chooses its lag count.")
        .value("AUTO", kpss_lag_rule::automatic)
        .value("LEGACY", kpss_lag_rule::legacy)
        .value("FIXED", kpss_lag_rule::fixed)
        .finalize();
    py::native_enum<batch::nan_policy>(m, "NanPolicy", "enum.Enum",
                                       "What a panel does with non-finite values.")
        .value("PROPAGATE", batch::nan_policy::propagate)
        .value("OMIT", batch::nan_policy::omit)
        .finalize();

    // The Python names differ from the C++ ones: "regression" is terms and "autolag" is criterion.
    // They bind by position.
    m.def("adf_panel", &adf_panel, "ADF test of every row of a 2-d array", py::arg("y"),
          py::arg("max_lag"), py::arg("regression"), py::arg("autolag"), py::arg("nan_policy"),
          py::arg("progress") = py::none());
    m.def("kpss_panel", &kpss_panel, "KPSS test of every row of a 2-d array", py::arg("y"),
          py::arg("regression"), py::arg("lag_rule"), py::arg("lags"), py::arg("nan_policy"),
          py::arg("progress") = py::none());
    // Bound directly, without a wrapper, as it takes no panel and reports no progress.
    m.def("kpss_critical_values", &kpss_critical_values,
          "KPSS critical values at 10%, 5%, 2.5% and 1%", py::arg("regression"));
    m.def("coint_groups", &coint_groups,
          "Engle-Granger test of row g[0] of Y on rows g[1:], for every row g of groups",
          py::arg("Y"), py::arg("groups"), py::arg("trend"), py::arg("max_lag"), py::arg("autolag"),
          py::arg("nan_policy"), py::arg("progress") = py::none());
    // Python sees the wrapper rolling under the name rolling_ols. Apart from progress, no argument
    // has a default, so the caller has to pass window, min_obs, ridge and both flags each time.
    m.def("rolling_ols", &rolling, "Rolling least squares of y on the columns of X", py::arg("y"),
          py::arg("X"), py::arg("window"), py::arg("min_obs"), py::arg("ridge"),
          py::arg("add_constant"), py::arg("expanding"), py::arg("progress") = py::none());
}

}  // namespace cpp_core::binding
