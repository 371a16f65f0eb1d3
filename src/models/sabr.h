#pragma once

namespace cpp_core {

// Lognormal implied volatility of the SABR model, Hagan et al. (2002).
// Inputs outside the model's domain give 0.0; NaN that passes the domain test
// propagates.
double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta,
                              double rho, double nu);

}  // namespace cpp_core
