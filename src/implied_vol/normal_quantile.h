#pragma once
// The inverse of the standard normal distribution function.

namespace cpp_core {

// Phi^-1(u) for 0 < u < 1.
double normal_quantile(double u);
// The central rational form, for q = u - 0.5 with |q| < 0.3413447460685429.
double normal_quantile_central(double q);
// The tail rational form at v <= Phi(-1) (negative result).
double normal_quantile_tail(double v);

}  // namespace cpp_core
