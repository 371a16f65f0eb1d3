#pragma once
// Heston prices over strided columns: the bodies of the two Heston ufuncs.
// Columns: spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho,
// is_call (as Flag), result. Elements that share the nine model inputs
// (bitwise) wherever they sit, such as the strikes of one expiry in a chain
// listed in any order, share one model and its characteristic-function
// evaluations: one hash look-up per run of equal models groups them. Every
// price depends on its own inputs alone, so neither the grouping, the order
// of the elements nor the threads change a bit.
#include <cstddef>

#include "batch/elementwise.h"

namespace cpp_core::batch {

// The fixed 201-node rule, each call bit-identical to heston_call_price; puts
// by parity, (call - S e^(-qT)) + e^(-rT) K, the discount factor formed as
// the pricer forms it (S itself when q == 0).
template <class Flag>
void heston_trapezoid_prices(const strided_columns& c, std::ptrdiff_t n);

// Lewis's integral on the accurate pricer's nodes, one set per band of
// log-moneyness (batch/heston_nodes.h); NaN outside the model's domain.
template <class Flag>
void heston_accurate_prices(const strided_columns& c, std::ptrdiff_t n);

// Delta and gamma in the spot on the same nodes and grouping
// (heston_lewis_spot_greeks); NaN where the price is NaN.
template <class Flag>
void heston_accurate_deltas(const strided_columns& c, std::ptrdiff_t n);
template <class Flag>
void heston_accurate_gammas(const strided_columns& c, std::ptrdiff_t n);

// Flag: unsigned char (NumPy's bool) or double, non-zero for a call.
extern template void heston_trapezoid_prices<unsigned char>(const strided_columns&, std::ptrdiff_t);
extern template void heston_trapezoid_prices<double>(const strided_columns&, std::ptrdiff_t);
extern template void heston_accurate_prices<unsigned char>(const strided_columns&, std::ptrdiff_t);
extern template void heston_accurate_prices<double>(const strided_columns&, std::ptrdiff_t);
extern template void heston_accurate_deltas<unsigned char>(const strided_columns&, std::ptrdiff_t);
extern template void heston_accurate_deltas<double>(const strided_columns&, std::ptrdiff_t);
extern template void heston_accurate_gammas<unsigned char>(const strided_columns&, std::ptrdiff_t);
extern template void heston_accurate_gammas<double>(const strided_columns&, std::ptrdiff_t);

}  // namespace cpp_core::batch
