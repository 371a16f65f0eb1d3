#pragma once
// What every panel binding shares: a 2-d NumPy array as the panel's view, a
// panel's first failure as the Python exception, and unit-root results as
// one array per field.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <new>
#include <string>

#include "batch/panels.h"

namespace cpp_core::binding {

// The rows of `a` (series) by its columns (time points), at its strides.
inline batch::matrix_view matrix_of(const pybind11::array_t<double>& a, const char* name) {
    if (a.ndim() != 2) throw pybind11::value_error(std::string(name) + " must be two-dimensional");
    return {reinterpret_cast<const char*>(a.data()), a.shape(0), a.shape(1), a.strides(0),
            a.strides(1)};
}

// ValueError (or MemoryError) for the first item that could not be tested.
template <class Item>
void raise_first_failure(const batch::panel_of<Item>& results, const char* what) {
    if (const auto failed = results.first_failure()) {
        if (results.status[*failed] == test_status::out_of_memory) throw std::bad_alloc();
        throw pybind11::value_error(results.failure_message(*failed, what));
    }
}

// One array per field of the items: statistic, pvalue, used_lag, nobs,
// critical_values (1, 5, 10 % in columns) and icbest.
inline pybind11::dict unit_root_arrays(const batch::panel_results& results) {
    namespace py = pybind11;
    const auto m = static_cast<py::ssize_t>(results.items.size());
    py::array_t<double> statistic(m), pvalue(m), icbest(m), critical({m, py::ssize_t{3}});
    py::array_t<std::int64_t> used_lag(m), nobs(m);
    auto st = statistic.mutable_unchecked<1>();
    auto pv = pvalue.mutable_unchecked<1>();
    auto ic = icbest.mutable_unchecked<1>();
    auto cr = critical.mutable_unchecked<2>();
    auto ul = used_lag.mutable_unchecked<1>();
    auto nb = nobs.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < m; ++i) {
        const unit_root_result& r = results.items[static_cast<std::size_t>(i)];
        st(i) = r.statistic;
        pv(i) = r.pvalue;
        ic(i) = r.icbest;
        ul(i) = r.used_lag;
        nb(i) = r.nobs;
        for (py::ssize_t j = 0; j < 3; ++j) cr(i, j) = r.critical[static_cast<std::size_t>(j)];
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

}  // namespace cpp_core::binding
