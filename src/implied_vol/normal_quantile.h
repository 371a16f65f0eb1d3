#pragma once
// The inverse of the standard normal distribution function: a central
// rational form for |u - 0.5| below Phi(1) - 0.5 and tail forms beyond.
// Accuracy checked against mpmath: within 10 ulp (about 6 measured).

namespace cpp_core {

// Phi^-1(u) for 0 < u < 1.
double normal_quantile(double u);
// The central rational form, for q = u - 0.5 with |q| < 0.3413447460685429.
double normal_quantile_central(double q);
// The tail rational form at v <= Phi(-1) (negative result).
double normal_quantile_tail(double v);

}  // namespace cpp_core
