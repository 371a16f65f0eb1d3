/*
 * Binds rolling_ols for Python through the shared rolling_ols_result, which checks lengths and
 * memory before it creates the arrays it returns.
 */
#include "module/bind_rolling_ols.h"

#include <pybind11/stl.h>

#include "module/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

void register_rolling_ols(py::module_& m) {
    // The lambda leaves out the template's fit argument, so Python callers get the default
    // routine.
    m.def(
        "rolling_ols",
        [](const float64_array& y, const float64_array& x1, const float64_array& x2,
           std::int32_t window, std::int32_t min_obs, double ridge_lambda) {
            return rolling_ols_result(y, x1, x2, window, min_obs, ridge_lambda);
        },
        "Rolling OLS (3 Regressors)", py::arg("y"), py::arg("x1"), py::arg("x2"), py::arg("window"),
        py::arg("min_obs"), py::arg("ridge_lambda") = 0.0);
}

}  // namespace cpp_core::binding
