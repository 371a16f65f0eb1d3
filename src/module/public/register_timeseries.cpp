// The time-series side of cpp_core._ext: unit-root, stationarity and
// cointegration tests over panels of series, and the k-regressor rolling
// regression. Options arrive validated by cpp_core._timeseries; what only the
// data can tell (a lag count the sample cannot hold) is refused here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/thread_pool.h"
#include "module/public/registration.h"
#include "timeseries/kpss.h"
#include "timeseries/rolling_regression.h"
#include "timeseries/unit_root_tests.h"

namespace py = pybind11;

namespace cpp_core::binding {

using batch::parallel_for;

namespace {

using float64_array = py::array_t<double>;
using index_array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

trend_terms trend_of(const std::string& name) {
    if (name == "n") return trend_terms::none;
    if (name == "c") return trend_terms::constant;
    if (name == "ct") return trend_terms::constant_trend;
    if (name == "ctt") return trend_terms::constant_trend_quadratic;
    throw py::value_error("regression must be one of 'c', 'ct', 'ctt', 'n'; got '" + name + "'");
}

lag_criterion criterion_of(const std::string& name) {
    if (name == "aic") return lag_criterion::aic;
    if (name == "bic") return lag_criterion::bic;
    if (name == "t-stat") return lag_criterion::t_stat;
    if (name == "none") return lag_criterion::none;
    throw py::value_error("autolag must be one of 'aic', 'bic', 't-stat', None; got '" + name +
                          "'");
}

enum class nan_policy { propagate, omit };

nan_policy policy_of(const std::string& name) {
    if (name == "propagate") return nan_policy::propagate;
    if (name == "omit") return nan_policy::omit;
    throw py::value_error("nan_policy must be 'propagate', 'raise' or 'omit'; got '" + name + "'");
}

// A read-only two-dimensional view of doubles at any strides.
struct matrix_view {
    const char* data;
    std::int64_t rows, cols, row_stride, col_stride;
    double at(std::int64_t r, std::int64_t c) const {
        double v;
        std::memcpy(&v, data + r * row_stride + c * col_stride, sizeof v);
        return v;
    }
};

matrix_view take_matrix(const float64_array& a, const char* name) {
    if (a.ndim() != 2) throw py::value_error(std::string(name) + " must be two-dimensional");
    return {reinterpret_cast<const char*>(a.data()), a.shape(0), a.shape(1), a.strides(0),
            a.strides(1)};
}

// Copies the given rows of a panel into `columns` contiguous series over the
// time points kept: all of them, or (omit) those where every series is finite.
// Returns false when a value is not finite under propagate.
bool gather(const matrix_view& panel, const std::int64_t* rows, std::int64_t count,
            nan_policy policy, std::vector<double>& buffer, std::int64_t& length) {
    const std::int64_t n = panel.cols;
    buffer.resize(static_cast<std::size_t>(count * n));
    length = 0;
    for (std::int64_t t = 0; t < n; ++t) {
        bool finite = true;
        for (std::int64_t s = 0; s < count; ++s)
            finite = finite && std::isfinite(panel.at(rows[s], t));
        if (!finite) {
            if (policy == nan_policy::propagate) return false;
            continue;
        }
        for (std::int64_t s = 0; s < count; ++s) buffer[s * n + length] = panel.at(rows[s], t);
        ++length;
    }
    // Compact the series to the kept length, one after another.
    for (std::int64_t s = 1; s < count; ++s)
        std::memmove(buffer.data() + s * length, buffer.data() + s * n,
                     static_cast<std::size_t>(length) * sizeof(double));
    return true;
}

std::string status_message(test_status status, std::int64_t length) {
    switch (status) {
        case test_status::too_short:
            return "the series is too short for this regression (" + std::to_string(length) +
                   " observations)";
        case test_status::max_lag_too_large:
            return "max_lag must be at most n // 2 - (number of deterministic terms) - 1 "
                   "for a series of " +
                   std::to_string(length) + " observations";
        case test_status::constant_series: return "the series is constant";
        case test_status::lags_too_large:
            return "nlags must be below the number of observations (" + std::to_string(length) +
                   ")";
        case test_status::out_of_memory: return "out of memory";
        case test_status::ok: break;
    }
    return "";
}

// Results of a panel of tests, one entry per item.
struct panel_results {
    std::vector<unit_root_result> items;
    std::vector<test_status> status;
    std::vector<std::int64_t> length;
    explicit panel_results(std::int64_t m) : items(m), status(m, test_status::ok), length(m, 0) {}

    void raise_first_failure(const char* what) const {
        for (std::size_t i = 0; i < status.size(); ++i)
            if (status[i] != test_status::ok) {
                std::string msg = status_message(status[i], length[i]);
                if (status.size() > 1)
                    msg = std::string(what) + " " + std::to_string(i) + ": " + msg;
                if (status[i] == test_status::out_of_memory) throw std::bad_alloc();
                throw py::value_error(msg);
            }
    }

    py::dict to_dict() const {
        const auto m = static_cast<py::ssize_t>(items.size());
        py::array_t<double> statistic(m), pvalue(m), icbest(m), critical({m, py::ssize_t{3}});
        py::array_t<std::int64_t> used_lag(m), nobs(m);
        auto st = statistic.mutable_unchecked<1>();
        auto pv = pvalue.mutable_unchecked<1>();
        auto ic = icbest.mutable_unchecked<1>();
        auto cr = critical.mutable_unchecked<2>();
        auto ul = used_lag.mutable_unchecked<1>();
        auto nb = nobs.mutable_unchecked<1>();
        for (py::ssize_t i = 0; i < m; ++i) {
            const unit_root_result& r = items[i];
            st(i) = r.statistic;
            pv(i) = r.pvalue;
            ic(i) = r.icbest;
            ul(i) = r.used_lag;
            nb(i) = r.nobs;
            for (py::ssize_t j = 0; j < 3; ++j) cr(i, j) = r.critical[j];
        }
        py::dict d;
        d["statistic"] = statistic;
        d["pvalue"] = pvalue;
        d["used_lag"] = used_lag;
        d["nobs"] = nobs;
        d["critical_values"] = critical;
        d["icbest"] = icbest;
        return d;
    }
};

// A result for a series holding a non-finite value under propagate.
unit_root_result propagated(std::int64_t n) {
    unit_root_result r;
    r.nobs = n;
    return r;
}

// Values of series a thread takes before a panel's items are shared out: an
// item costs about 0.1 us a value (ADF, and coint's two series), down to
// 0.01 us (KPSS), so a thread gets at least 10-100 us of work, against a few
// microseconds of handing it to a pooled worker. Series of 1,000 values or
// more go one per thread.
constexpr std::int64_t min_values_per_thread = 1000;

// Runs `test(item, series, length, result)` for every item with the
// interpreter lock released; each item is computed alone, so the results do
// not depend on the number of threads.
template <class Rows, class Test>
panel_results run_panel(const matrix_view& panel, std::int64_t items, std::int64_t series_per_item,
                        nan_policy policy, const Rows& rows_of, const Test& test) {
    panel_results results(items);
    {
        py::gil_scoped_release release;
        const std::int64_t min_items_per_thread =
            min_values_per_thread / std::max<std::int64_t>(panel.cols * series_per_item, 1);
        parallel_for(items, min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
            std::vector<double> buffer;
            std::vector<std::int64_t> rows(static_cast<std::size_t>(series_per_item));
            for (std::int64_t i = begin; i < end; ++i) {
                rows_of(i, rows.data());
                std::int64_t length = 0;
                if (!gather(panel, rows.data(), series_per_item, policy, buffer, length)) {
                    results.items[i] = propagated(panel.cols);
                    continue;
                }
                results.length[i] = length;
                try {
                    results.status[i] = test(buffer.data(), length, results.items[i]);
                } catch (const std::bad_alloc&) {
                    results.status[i] = test_status::out_of_memory;
                }
            }
        });
    }
    return results;
}

// `test` on every row of a panel of single series, as a dict of arrays.
template <class Test>
py::dict series_panel(const matrix_view& panel, nan_policy policy, const Test& test) {
    const panel_results results = run_panel(
        panel, panel.rows, 1, policy, [](std::int64_t i, std::int64_t* r) { r[0] = i; }, test);
    results.raise_first_failure("series");
    return results.to_dict();
}

py::dict adf_panel(const float64_array& y, std::int64_t max_lag, const std::string& regression,
                   const std::string& autolag, const std::string& policy) {
    const matrix_view panel = take_matrix(y, "y");
    const trend_terms terms = trend_of(regression);
    const lag_criterion criterion = criterion_of(autolag);
    return series_panel(panel, policy_of(policy),
                        [&](const double* s, std::int64_t n, unit_root_result& out) {
                            return adf_test(s, n, terms, max_lag, criterion, out);
                        });
}

py::dict kpss_panel(const float64_array& y, const std::string& regression, const std::string& rule,
                    std::int64_t lags, const std::string& policy) {
    const matrix_view panel = take_matrix(y, "y");
    const trend_terms terms = trend_of(regression);
    const kpss_lag_rule lag_rule = rule == "auto"     ? kpss_lag_rule::automatic
                                   : rule == "legacy" ? kpss_lag_rule::legacy
                                                      : kpss_lag_rule::fixed;
    return series_panel(panel, policy_of(policy),
                        [&](const double* s, std::int64_t n, unit_root_result& out) {
                            return kpss_test(s, n, terms, lag_rule, lags, out);
                        });
}

// Each row (i, j0, j1, ...) of `groups` tests series i of `panel` on the others.
py::dict coint_groups(const float64_array& y, const index_array& groups, const std::string& trend,
                      std::int64_t max_lag, const std::string& autolag, const std::string& policy) {
    const matrix_view panel = take_matrix(y, "Y");
    if (groups.ndim() != 2 || groups.shape(1) < 2)
        throw py::value_error("pairs must have shape (p, 2)");
    const std::int64_t items = groups.shape(0), width = groups.shape(1);
    const std::int64_t* g = groups.data();
    for (std::int64_t i = 0; i < items * width; ++i)
        if (g[i] < 0 || g[i] >= panel.rows)
            throw py::value_error("pairs must hold row indices of Y, from 0 to " +
                                  std::to_string(panel.rows - 1));
    const trend_terms terms = trend_of(trend);
    const lag_criterion criterion = criterion_of(autolag);
    const auto k = static_cast<std::int32_t>(width - 1);
    const panel_results results = run_panel(
        panel, items, width, policy_of(policy),
        [&](std::int64_t i, std::int64_t* r) {
            for (std::int64_t j = 0; j < width; ++j) r[j] = g[i * width + j];
        },
        [&](const double* s, std::int64_t n, unit_root_result& out) {
            std::vector<const double*> x(static_cast<std::size_t>(k));
            for (std::int32_t j = 0; j < k; ++j) x[j] = s + (j + 1) * n;
            return engle_granger_test(s, x.data(), k, n, terms, max_lag, criterion, out);
        });
    results.raise_first_failure("pair");
    return results.to_dict();
}

py::dict rolling(const float64_array& y, const float64_array& x, std::int64_t window,
                 std::int64_t min_obs, double ridge, bool add_constant) {
    if (y.ndim() != 1) throw py::value_error("y must be one-dimensional");
    const matrix_view xm = take_matrix(x, "X");
    const std::int64_t n = y.shape(0);
    if (xm.rows != n) throw py::value_error("X must have as many rows as y has elements");
    const strided_view yv{reinterpret_cast<const char*>(y.data()), n, y.strides(0)};
    std::vector<strided_view> columns;
    for (std::int64_t j = 0; j < xm.cols; ++j)
        columns.push_back({xm.data + j * xm.col_stride, n, xm.row_stride});
    const std::int64_t p = xm.cols + (add_constant ? 1 : 0);
    py::array_t<double> coefficients({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
    py::array_t<double> r2(n), fitted(n);
    py::array_t<std::int64_t> nobs(n);
    const rolling_regression_outputs out{coefficients.mutable_data(), r2.mutable_data(),
                                         fitted.mutable_data(), nobs.mutable_data()};
    {
        py::gil_scoped_release release;
        rolling_regression(yv, columns, window, min_obs, ridge, add_constant, out);
    }
    py::dict d;
    d["coefficients"] = coefficients;
    d["r2"] = r2;
    d["fitted"] = fitted;
    d["nobs"] = nobs;
    return d;
}

}  // namespace

void register_timeseries(py::module_& m) {
    m.def("adf_panel", &adf_panel, "ADF test of every row of a 2-d array", py::arg("y"),
          py::arg("max_lag"), py::arg("regression"), py::arg("autolag"), py::arg("nan_policy"));
    m.def("kpss_panel", &kpss_panel, "KPSS test of every row of a 2-d array", py::arg("y"),
          py::arg("regression"), py::arg("lag_rule"), py::arg("lags"), py::arg("nan_policy"));
    m.def(
        "kpss_critical_values",
        [](const std::string& regression) { return kpss_critical_values(trend_of(regression)); },
        "KPSS critical values at 10%, 5%, 2.5% and 1%", py::arg("regression"));
    m.def("coint_groups", &coint_groups,
          "Engle-Granger test of row g[0] of Y on rows g[1:], for every row g of groups",
          py::arg("Y"), py::arg("groups"), py::arg("trend"), py::arg("max_lag"), py::arg("autolag"),
          py::arg("nan_policy"));
    m.def("rolling_ols", &rolling, "Rolling least squares of y on the columns of X", py::arg("y"),
          py::arg("X"), py::arg("window"), py::arg("min_obs"), py::arg("ridge"),
          py::arg("add_constant"));
}

}  // namespace cpp_core::binding
