#pragma once
// Hagan's SABR volatility with its exact first derivatives by alpha, rho and
// nu, for calibration.

namespace cpp_core {

struct sabr_vol_gradient {
    double vol;  // bit-identical to sabr_hagan_vol
    double d_alpha, d_rho, d_nu;
};

// The value is sabr_hagan_vol(F, K, T, alpha, beta, rho, nu); the derivatives
// are those of the same evaluation, branch by branch (NaN where the value is).
sabr_vol_gradient sabr_hagan_vol_gradient(double F, double K, double T, double alpha, double beta,
                                          double rho, double nu);

}  // namespace cpp_core
