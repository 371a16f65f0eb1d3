#include "models/heston.h"
#include "module/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

// Nine floats without names: callers pass them by position only.
void register_heston_call_price(py::module_& m) {
    m.def("heston_call_price", &heston_call_price, "Heston Pricing (Trapezoidal)");
}

}  // namespace cpp_core::binding
