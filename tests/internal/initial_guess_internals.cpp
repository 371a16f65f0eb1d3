/*
 * Exposes the rational cubic's value and control-parameter routines, the normal quantile with its
 * central and tail forms, and two point ratios to Python, each callable on its own. The functions
 * are bound directly, with no wrapper, so pybind11 takes the argument conversions from their C++
 * signatures. The keyword names attach by position and must follow the order of the C++
 * parameters.
 */
#include "implied_vol/bracket_points.h"
#include "implied_vol/normal_quantile.h"
#include "implied_vol/rational_cubic.h"
#include "internal.h"

namespace py = pybind11;

namespace cpp_core::internal {

void add_initial_guess_internals(py::module_& m) {
    m.def("rational_cubic_value", &rational_cubic_value, py::arg("x"), py::arg("x_l"),
          py::arg("x_r"), py::arg("y_l"), py::arg("y_r"), py::arg("d_l"), py::arg("d_r"),
          py::arg("r"));
    m.def("min_control_parameter", &min_control_parameter, py::arg("d_l"), py::arg("d_r"),
          py::arg("s"), py::arg("prefer_shape"));
    m.def("control_parameter_fit_left", &control_parameter_fit_left, py::arg("x_l"), py::arg("x_r"),
          py::arg("y_l"), py::arg("y_r"), py::arg("d_l"), py::arg("d_r"), py::arg("second_l"),
          py::arg("prefer_shape"));
    m.def("control_parameter_fit_right", &control_parameter_fit_right, py::arg("x_l"),
          py::arg("x_r"), py::arg("y_l"), py::arg("y_r"), py::arg("d_l"), py::arg("d_r"),
          py::arg("second_r"), py::arg("prefer_shape"));
    m.def("normal_quantile", &normal_quantile, py::arg("u"));
    m.def("normal_quantile_central", &normal_quantile_central, py::arg("q"));
    m.def("normal_quantile_tail", &normal_quantile_tail, py::arg("v"));
    m.def("lower_point_ratio", &lower_point_ratio, py::arg("s_c"));
    m.def("upper_point_ratio", &upper_point_ratio, py::arg("s_c"));
    // Set once, when the module is imported, as a plain value rather than a callable.
    m.attr("control_parameter_max") = control_parameter_max;
}

}  // namespace cpp_core::internal
