#include <stdexcept>
#include <string>

#include <pybind11/stl.h>

#include "internal.h"
#include "module/bind_rolling_ols.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {

rolling_ols_lanes lanes_named(const std::string& name) {
    if (name == "automatic") return rolling_ols_lanes::automatic;
    if (name == "scalar") return rolling_ols_lanes::scalar;
    if (name == "portable") return rolling_ols_lanes::portable;
    if (name == "avx2") return rolling_ols_lanes::avx2;
    if (name == "avx512") return rolling_ols_lanes::avx512;
    throw std::invalid_argument("unknown lanes: " + name);
}

}  // namespace

void add_rolling_ols_internals(py::module_& m) {
    // Whether the named lanes ("scalar", "portable", "avx2", "avx512") run here.
    m.def("rolling_ols_lanes_available",
          [](const std::string& lanes) { return rolling_ols_lanes_available(lanes_named(lanes)); });
    // rolling_ols on the named lanes; "scalar" is the one-window-at-a-time
    // reference loop the vector paths must match bit for bit.
    m.def("rolling_ols_on",
          [](const std::string& lanes, const binding::float64_array& y,
             const binding::float64_array& x1, const binding::float64_array& x2,
             std::int32_t window, std::int32_t min_obs, double ridge_lambda) {
              return binding::rolling_ols_result(lanes_named(lanes), y, x1, x2, window, min_obs,
                                                 ridge_lambda);
          },
          py::arg("lanes"), py::arg("y"), py::arg("x1"), py::arg("x2"), py::arg("window"),
          py::arg("min_obs"), py::arg("ridge_lambda") = 0.0);
}

}  // namespace cpp_core::internal
