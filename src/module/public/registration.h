#pragma once
// The public extension cpp_core._ext: one registration routine per area.
#include <pybind11/pybind11.h>

namespace cpp_core::binding {

void register_options(pybind11::module_& m);      // register_options.cpp
void register_timeseries(pybind11::module_& m);   // register_timeseries.cpp
void register_calibration(pybind11::module_& m);  // register_calibration.cpp

}  // namespace cpp_core::binding
