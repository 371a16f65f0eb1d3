#pragma once
// Rational approximations of the bracket prices b(x, s_l)/e^(x/2) and
// b(x, s_u)/e^(x/2) as functions of s_c = sqrt(2|x|), piecewise in s_c.
// Accuracy checked against the exact bracket prices in mpmath: relative error
// below 2e-15 over the whole range of s_c.

namespace cpp_core {

double lower_point_ratio(double s_c);
double upper_point_ratio(double s_c);

}  // namespace cpp_core
