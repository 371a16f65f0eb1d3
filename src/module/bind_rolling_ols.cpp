#include <map>
#include <string>

#include <pybind11/stl.h>

#include "module/array_view.h"
#include "module/registration.h"
#include "timeseries/rolling_ols.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

std::map<std::string, float64_array> rolling_ols_py(const float64_array& y,
                                                    const float64_array& x1,
                                                    const float64_array& x2,
                                                    std::int32_t window, std::int32_t min_obs,
                                                    double ridge_lambda) {
    const strided_view vy = take_view(y), vx1 = take_view(x1), vx2 = take_view(x2);
    // Unequal lengths fail here, before any result array exists.
    check_rolling_ols_lengths(vy, vx1, vx2);
    const py::ssize_t n = vy.size;
    float64_array alpha(n), beta_B(n), beta_Index(n), yhat(n), r2(n);
    rolling_ols(vy, vx1, vx2, window, min_obs, ridge_lambda,
                rolling_ols_outputs{alpha.mutable_data(), beta_B.mutable_data(),
                                    beta_Index.mutable_data(), yhat.mutable_data(),
                                    r2.mutable_data()});
    return {{"alpha", alpha}, {"beta_B", beta_B}, {"beta_Index", beta_Index},
            {"yhat", yhat}, {"r2", r2}};
}

}  // namespace

void register_rolling_ols(py::module_& m) {
    m.def("rolling_ols", &rolling_ols_py, "Rolling OLS (3 Regressors)", py::arg("y"),
          py::arg("x1"), py::arg("x2"), py::arg("window"), py::arg("min_obs"),
          py::arg("ridge_lambda") = 0.0);
}

}  // namespace cpp_core::binding
