#pragma once
// Hagan's SABR volatility with its exact first derivatives by alpha, rho and
// nu, for calibration.

namespace cpp_core {

struct sabr_vol_gradient {
    double vol;  // bit-identical to sabr_implied_vol_hagan
    double d_alpha, d_rho, d_nu;
};

// The value is sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu); the
// derivatives are those of that closed form, branch by branch: zero where it
// answers a constant (refused inputs, the 1e-4 floor) and zero by rho where
// rho is clamped.
sabr_vol_gradient sabr_implied_vol_hagan_gradient(double F, double K, double T, double alpha,
                                                  double beta, double rho, double nu);

}  // namespace cpp_core
