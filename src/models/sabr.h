#pragma once

namespace cpp_core {

// Lognormal implied volatility of the SABR model: Hagan, Kumar, Lesniewski and
// Woodward (2002), "Managing smile risk": the lognormal expansion and its
// at-the-money form. Checked against a NumPy restatement to 1e-13 relative.
// Inputs outside the model's domain give 0.0; NaN that passes the domain test
// propagates.
double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu);

// The same expansion as written, for the public package: no at-the-money gap,
// no floor, no clamp, each piece in a form that keeps its digits (see
// sabr_hagan_exact.h). NaN outside F, K, alpha > 0, nu >= 0, |rho| < 1,
// beta in [0, 1], 0 < T < inf, and where the expansion is not positive and
// finite.
double sabr_hagan_vol(double F, double K, double T, double alpha, double beta, double rho,
                      double nu);

}  // namespace cpp_core
