#pragma once
// _cpp_core_internal: a test- and benchmark-only module built from the same
// sources as _cpp_core. Each area adds its routines in its own file.
#include <pybind11/pybind11.h>

namespace cpp_core::internal {

void add_binding_internals(pybind11::module_& m);
void add_implied_vol_internals(pybind11::module_& m);
void add_models_internals(pybind11::module_& m);
void add_timeseries_internals(pybind11::module_& m);

}  // namespace cpp_core::internal
