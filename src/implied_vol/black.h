#pragma once
// Undiscounted Black price and vega in forward terms, built on the normalised
// price b(x, s) of the implied-volatility engine, so that the price carries
// b's full relative accuracy into the far wings and implied_volatility
// inverts it with the same split into intrinsic value and time value.

namespace cpp_core {

// intrinsic + sqrt(F) sqrt(K) b(-|ln(F/K)|, vol sqrt(T)). NaN for a
// non-positive forward or strike, a negative expiry or volatility, or NaN
// input; the intrinsic value when vol sqrt(T) = 0; the bound (F for a call, K
// for a put) when it is infinite.
double black_price(double F, double K, double T, double vol, bool is_call);

// d price / d vol = sqrt(F) sqrt(K) sqrt(T) exp(-(h^2 + t^2)/2)/sqrt(2 pi),
// h = x/s, t = s/2, the same for calls and puts. Domain as black_price; at
// vol sqrt(T) = 0 it is the limit (sqrt(F K T/(2 pi)) at the money, else 0).
double black_vega(double F, double K, double T, double vol);

}  // namespace cpp_core
