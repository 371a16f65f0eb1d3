/*
 * Binds fast_kpss for Python: array-likes are cast to float64 and must be one-dimensional, and
 * both options arrive as strings that are parsed into the test's own arguments before it runs.
 */
#include <pybind11/stl.h>

#include "module/array_view.h"
#include "module/options.h"
#include "module/registration.h"
#include "timeseries/fixed_contract/kpss.h"

namespace py = pybind11;

namespace cpp_core::binding {

void register_fast_kpss(py::module_& m) {
    m.def(
        "fast_kpss",
        [](const float64_array& y, const std::string& regression, const std::string& nlags) {
            return fast_kpss_result_map(
                fast_kpss(take_view(y), parse_regression(regression), parse_nlags(nlags)));
        },
        "Fast KPSS Test", py::arg("y"), py::arg("regression") = "c", py::arg("nlags") = "auto");
}

}  // namespace cpp_core::binding
