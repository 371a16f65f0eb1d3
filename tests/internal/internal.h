#pragma once
// _cpp_core_internal: a test- and benchmark-only module built from the same
// sources as _cpp_core. Each area adds its routines in its own file.
#include <pybind11/pybind11.h>

#include <string>

#include "timeseries/simd_level.h"

namespace cpp_core::internal {

void add_binding_internals(pybind11::module_& m);        // binding_internals.cpp
void add_black_internals(pybind11::module_& m);          // black_internals.cpp
void add_initial_guess_internals(pybind11::module_& m);  // initial_guess_internals.cpp
void add_heston_internals(pybind11::module_& m);         // heston_internals.cpp
void add_rolling_ols_internals(pybind11::module_& m);    // rolling_ols_internals.cpp
void add_adf_internals(pybind11::module_& m);            // adf_internals.cpp
void add_kpss_internals(pybind11::module_& m);           // kpss_internals.cpp
void add_simd_internals(pybind11::module_& m);           // simd_internals.cpp
void add_calibration_internals(pybind11::module_& m);    // calibration_internals.cpp
void add_thread_pool_internals(pybind11::module_& m);    // thread_pool_internals.cpp

// A level by its name ("baseline", "avx2", "avx512"); std::invalid_argument
// for any other name.
simd_level level_named(const std::string& name);

}  // namespace cpp_core::internal
