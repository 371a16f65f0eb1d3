#include <map>
#include <stdexcept>
#include <string>

#include <pybind11/stl.h>

#include "internal.h"
#include "module/array_view.h"
#include "timeseries/rolling_ols.h"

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
              const rolling_ols_lanes which = lanes_named(lanes);
              if (!rolling_ols_lanes_available(which))
                  throw std::invalid_argument(lanes + " lanes are not available here");
              const strided_view vy = binding::take_view(y), vx1 = binding::take_view(x1),
                                 vx2 = binding::take_view(x2);
              check_rolling_ols_lengths(vy, vx1, vx2);
              const py::ssize_t n = vy.size;
              binding::float64_array alpha(n), beta_B(n), beta_Index(n), yhat(n), r2(n);
              rolling_ols_on(which, vy, vx1, vx2, window, min_obs, ridge_lambda,
                             rolling_ols_outputs{alpha.mutable_data(), beta_B.mutable_data(),
                                                 beta_Index.mutable_data(), yhat.mutable_data(),
                                                 r2.mutable_data()});
              return std::map<std::string, binding::float64_array>{
                  {"alpha", alpha}, {"beta_B", beta_B}, {"beta_Index", beta_Index},
                  {"yhat", yhat}, {"r2", r2}};
          },
          py::arg("lanes"), py::arg("y"), py::arg("x1"), py::arg("x2"), py::arg("window"),
          py::arg("min_obs"), py::arg("ridge_lambda") = 0.0);
}

}  // namespace cpp_core::internal
