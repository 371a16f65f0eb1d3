#pragma once
// The normalised implied-volatility solver: a transformed rational initial
// guess in one of four price regions, polished by at most two Householder
// steps on an objective chosen for the region.

namespace cpp_core {

// 1 - erfcx(y), accurate also where erfcx(y) is close to 1.
double erfcx_complement(double y);

// The total volatility s with b(x, s) = beta, for log-moneyness x <= 0.
// beta = 0 gives 0, beta < 0 gives -DBL_MAX, beta >= e^(x/2) gives DBL_MAX.
double solve_normalised_vol(double beta, double x);

}  // namespace cpp_core
