/*
 * Builds the Python extension module by handing one module object to each area's registration
 * function, so a single import offers all their routines.
 */
#include "internal.h"

PYBIND11_MODULE(_cpp_core_internal, m) {
    using namespace cpp_core::internal;
    m.doc() = "Internal routines of _cpp_core, for tests and benchmarks only";
    add_binding_internals(m);
    add_black_internals(m);
    add_initial_guess_internals(m);
    add_heston_internals(m);
    add_rolling_ols_internals(m);
    add_adf_internals(m);
    add_kpss_internals(m);
    add_simd_internals(m);
    add_calibration_internals(m);
    add_thread_pool_internals(m);
}
