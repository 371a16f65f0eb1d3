/*
 * Instantiates the two expansion templates with plain double: the first answers refused input with
 * 0.0 and floors volatility away from the money, the second answers NaN instead.
 */
#include "models/sabr.h"

#include "models/sabr_hagan.h"
#include "models/sabr_hagan_exact.h"

namespace cpp_core {

double sabr_implied_vol_hagan(double F, double K, double T, double alpha, double beta, double rho,
                              double nu) {
    return detail::sabr_hagan_expansion<double>(F, K, T, alpha, beta, rho, nu);
}

double sabr_hagan_vol(double F, double K, double T, double alpha, double beta, double rho,
                      double nu) {
    return detail::sabr_hagan_exact<double>(F, K, T, alpha, beta, rho, nu);
}

}  // namespace cpp_core
