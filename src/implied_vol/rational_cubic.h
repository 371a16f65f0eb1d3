#pragma once
// The rational cubic interpolant of Delbourgo and Gregory (1985) and the rules
// that choose its control parameter to keep the data's monotonicity and
// convexity (as used for the initial guess in Jaeckel 2015). Checked against
// SciPy's cubic Hermite spline at large control parameters, and for shape
// preservation on random monotone and convex data.

namespace cpp_core {

// 2^105: at or above it the interpolant is the straight line.
constexpr double control_parameter_max = 4.056481920730334e31;

double rational_cubic_value(double x, double x_l, double x_r, double y_l, double y_r, double d_l,
                            double d_r, double r);
double min_control_parameter(double d_l, double d_r, double s, bool prefer_shape);
double control_parameter_fit_left(double x_l, double x_r, double y_l, double y_r, double d_l,
                                  double d_r, double second_l, bool prefer_shape);
double control_parameter_fit_right(double x_l, double x_r, double y_l, double y_r, double d_l,
                                   double d_r, double second_r, bool prefer_shape);

}  // namespace cpp_core
