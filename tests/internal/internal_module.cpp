#include "internal.h"

PYBIND11_MODULE(_cpp_core_internal, m) {
    using namespace cpp_core::internal;
    m.doc() = "Internal routines of _cpp_core, for tests and benchmarks only";
    add_binding_internals(m);
    add_implied_vol_internals(m);
    add_models_internals(m);
    add_timeseries_internals(m);
}
