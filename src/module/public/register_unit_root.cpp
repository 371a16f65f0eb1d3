// The unit-root tests with arch's conventions (Phillips-Perron, ...): one
// panel call per test over the rows of a 2-d array, the options as enums that
// cpp_core._unit_root has already chosen from the caller's strings. Each
// item's status comes back with its result, so that the Python side words the
// message (with the minimum length of the option asked for).
#include <pybind11/native_enum.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "batch/panels.h"
#include "module/public/panel_arrays.h"
#include "module/public/python_watch.h"
#include "module/public/registration.h"
#include "timeseries/dfgls.h"
#include "timeseries/phillips_perron.h"
#include "timeseries/zivot_andrews.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

using float64_array = py::array_t<double>;

// One entry per item, with `status` (the test_status codes) and `length`
// (the observations each item was tested on).
py::dict unit_root_dict(const batch::panel_results& results) {
    // Nothing is raised for a failed item: its entries are returned with the rest, and the caller
    // must look at status before using them.
    py::dict d = unit_root_arrays(results);
    const auto m = static_cast<py::ssize_t>(results.items.size());
    py::array_t<std::int64_t> length(m);
    py::array_t<std::int8_t> status(m);
    for (py::ssize_t i = 0; i < m; ++i) {
        const auto u = static_cast<std::size_t>(i);
        // The length and status vectors run parallel to items, so one index serves all three.
        length.mutable_at(i) = results.length[u];
        status.mutable_at(i) = static_cast<std::int8_t>(results.status[u]);
    }
    d["status"] = status;
    d["length"] = length;
    return d;
}

// One item per row of y, with the work estimated as the number of values in the panel. The lambda
// captures by reference, which is sound because the result is returned before this function's
// locals go away.
py::dict phillips_perron_panel(const float64_array& y, trend_terms terms, std::int64_t lags,
                               pp_statistic statistic, batch::nan_policy policy,
                               const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "y");
    return unit_root_dict(watched_without_gil(progress, panel.rows * panel.cols, [&] {
        return batch::phillips_perron_panel(panel, terms, lags, statistic, policy);
    }));
}

// In dfgls itself a negative max_lag asks for the default, capped at (n - 1) / 2 - 1, which is 48
// for n = 100. Only constant_trend adds a trend there; any other terms value is treated as a
// constant alone.
py::dict dfgls_panel(const float64_array& y, trend_terms terms, std::int64_t max_lag,
                     lag_criterion criterion, batch::nan_policy policy,
                     const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "y");
    return unit_root_dict(watched_without_gil(progress, panel.rows * panel.cols, [&] {
        return batch::dfgls_panel(panel, terms, max_lag, criterion, policy);
    }));
}

// Builds the common unit-root dict and adds break_index, one entry per row of y.
py::dict zivot_andrews_panel(const float64_array& y, za_break model, double trim, std::int64_t lags,
                             std::int64_t max_lag, lag_criterion criterion,
                             batch::nan_policy policy, const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "y");
    // Kept in a variable, unlike in the functions above, because the results are read twice: for
    // the common dict and for the break positions. The estimate is weighted by 8, so 10 rows of
    // 500 values count as 40000.
    const batch::panel_results results =
        watched_without_gil(progress, panel.rows * panel.cols * 8, [&] {
            return batch::zivot_andrews_panel(panel, model, trim, lags, max_lag, criterion, policy);
        });
    py::dict d = unit_root_dict(results);
    const auto m = static_cast<py::ssize_t>(results.items.size());
    py::array_t<std::int64_t> break_index(m);
    auto bi = break_index.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < m; ++i) {
        // For this test the icbest field carries the position of the break, stored as a double.
        const double b = results.items[static_cast<std::size_t>(i)].icbest;
        // The comparison comes before the cast because it is false for NaN, whose conversion to an
        // integer is undefined. So 42.0 becomes 42, while NaN and negative values become -1, the
        // mark for no break.
        bi(i) = b >= 0.0 ? static_cast<std::int64_t>(b) : -1;
    }
    d["break_index"] = break_index;
    return d;
}

}  // namespace

// Defines only the enums that belong to these tests. Trend, LagCriterion and NanPolicy come from
// register_timeseries, which must have run before the functions can be called with them.
void register_unit_root(py::module_& m) {
    py::native_enum<pp_statistic>(m, "PpStatistic", "enum.Enum",
                                  "Which Phillips-Perron statistic: Z-tau or Z-alpha.")
        .value("TAU", pp_statistic::tau)
        .value("RHO", pp_statistic::rho)
        .finalize();
    // "test_type" takes a PpStatistic and "trend" a Trend; a string is not converted here.
    m.def("phillips_perron_panel", &phillips_perron_panel, "Phillips-Perron test of every row",
          py::arg("y"), py::arg("trend"), py::arg("lags"), py::arg("test_type"),
          py::arg("nan_policy"), py::arg("progress") = py::none());
    // The keywords "max_lags" and "method" stand for max_lag and criterion.
    m.def("dfgls_panel", &dfgls_panel, "DF-GLS test of every row", py::arg("y"), py::arg("trend"),
          py::arg("max_lags"), py::arg("method"), py::arg("nan_policy"),
          py::arg("progress") = py::none());
    py::native_enum<za_break>(m, "ZaBreak", "enum.Enum", "Where a Zivot-Andrews break lies.")
        .value("CONSTANT", za_break::constant)
        .value("TREND", za_break::trend)
        .value("BOTH", za_break::both)
        .finalize();
    // "trend" takes a ZaBreak here, not the Trend enum that the same keyword takes in the two
    // functions above. "lags" and "max_lags" are both plain integers next to each other, so their
    // order must match the C++ signature.
    m.def("zivot_andrews_panel", &zivot_andrews_panel, "Zivot-Andrews test of every row",
          py::arg("y"), py::arg("trend"), py::arg("trim"), py::arg("lags"), py::arg("max_lags"),
          py::arg("method"), py::arg("nan_policy"), py::arg("progress") = py::none());
}

}  // namespace cpp_core::binding
