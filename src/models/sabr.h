#pragma once

namespace cpp_core {

// Lognormal implied volatility of the SABR model: Hagan, Kumar, Lesniewski and
// Woodward (2002), "Managing smile risk": the lognormal expansion and its
// at-the-money form. Checked against a NumPy restatement to 1e-13 relative.
// Inputs outside the model's domain give 0.0; NaN that passes the domain test
// propagates.
double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu);

}  // namespace cpp_core
