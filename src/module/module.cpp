// The extension module _cpp_core. PYBIND11_MODULE supplies PyInit__cpp_core with
// the interpreter-version check and multi-phase initialisation; the body below
// is its exec step.
#include <pybind11/pybind11.h>

#include "module/registration.h"

PYBIND11_MODULE(_cpp_core, m) {
    using namespace cpp_core::binding;
    // The docstring is kept as it is for existing callers that read it;
    // calibration itself arrives later.
    m.doc() = "Optimization module with Jackel IV and Heston Calibration";
    register_implied_volatility(m);
    register_heston_call_price(m);
    register_sabr_implied_vol_hagan(m);
    register_rolling_ols(m);
    register_fast_adf(m);
    register_fast_kpss(m);
}
