#pragma once
// The public extension cpp_core._ext: one registration routine per area, each
// a list of definitions over the batch layer (src/batch), which holds the
// logic and knows nothing of Python.
#include <pybind11/pybind11.h>

namespace cpp_core::binding {

void register_options(pybind11::module_& m);      // register_options.cpp
void register_timeseries(pybind11::module_& m);   // register_timeseries.cpp
void register_calibration(pybind11::module_& m);  // register_calibration.cpp
void register_unit_root(pybind11::module_& m);    // register_unit_root.cpp
void register_stattests(pybind11::module_& m);    // register_stattests.cpp

// fn() with the interpreter lock released.
template <class Fn>
auto without_gil(Fn&& fn) {
    pybind11::gil_scoped_release release;
    return fn();
}

}  // namespace cpp_core::binding
