/*
 * Exposes the core's sabr_implied_vol_hagan to Python directly, so pybind11 converts its seven
 * arguments, given by position or by these keyword names.
 */
#include "models/sabr.h"
#include "module/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

void register_sabr_implied_vol_hagan(py::module_& m) {
    m.def("sabr_implied_vol_hagan", &sabr_implied_vol_hagan, "SABR Implied Volatility (Hagan 2002)",
          py::arg("F"), py::arg("K"), py::arg("T"), py::arg("alpha"), py::arg("beta"),
          py::arg("rho"), py::arg("nu"));
}

}  // namespace cpp_core::binding
