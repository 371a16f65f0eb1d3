#include <pybind11/stl.h>

#include "module/array_view.h"
#include "module/options.h"
#include "module/registration.h"
#include "timeseries/fixed_contract/adf.h"

namespace py = pybind11;

namespace cpp_core::binding {

void register_fast_adf(py::module_& m) {
    m.def(
        "fast_adf",
        // autolag is accepted for the callers' sake and not consulted: the lag
        // is always chosen by the Akaike criterion.
        [](const float64_array& y, std::int32_t max_lag, const std::string& regression,
           const std::string& /*autolag*/) {
            return fast_adf_result_map(
                fast_adf(take_view(y), max_lag, parse_regression(regression)));
        },
        "Fast Augmented Dickey-Fuller Test", py::arg("y"), py::arg("max_lag"),
        py::arg("regression") = "c", py::arg("autolag") = "AIC");
}

}  // namespace cpp_core::binding
