/*
 * Binds one Python function that runs the rolling regression on a kernel chosen by name, so
 * results from different kernels can be compared on the same input. Both paths go through the same
 * result builder and differ only in the kernel passed to it.
 */
#include <pybind11/stl.h>

#include <string>

#include "internal.h"
#include "module/bind_rolling_ols.h"

namespace py = pybind11;

namespace cpp_core::internal {

void add_rolling_ols_internals(py::module_& m) {
    // rolling_ols on the named level ("baseline", "avx2", "avx512"), or on
    // "scalar": the one-window-at-a-time reference loop the vector paths must
    // match bit for bit.
    m.def(
        "rolling_ols_at",
        [](const std::string& level, const binding::float64_array& y,
           const binding::float64_array& x1, const binding::float64_array& x2, std::int32_t window,
           std::int32_t min_obs, double ridge_lambda) {
            // Tested first because level_named knows only the instruction sets and would throw on
            // this name.
            if (level == "scalar")
                return binding::rolling_ols_result(y, x1, x2, window, min_obs, ridge_lambda,
                                                   &detail::rolling_ols_scalar);
            const simd_level forced = level_named(level);
            require_simd_level(forced);
            // The lambda gives the levelled kernel the parameter list the builder calls, holding
            // the level by value and adding it as first argument.
            return binding::rolling_ols_result(
                y, x1, x2, window, min_obs, ridge_lambda,
                [forced](const strided_view& vy, const strided_view& vx1, const strided_view& vx2,
                         std::int32_t w, std::int32_t mo, double ridge,
                         const rolling_ols_outputs& out) {
                    detail::rolling_ols_at(forced, vy, vx1, vx2, w, mo, ridge, out);
                });
        },
        py::arg("level"), py::arg("y"), py::arg("x1"), py::arg("x2"), py::arg("window"),
        py::arg("min_obs"), py::arg("ridge_lambda") = 0.0);
}

}  // namespace cpp_core::internal
