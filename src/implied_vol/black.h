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

// The other Greeks of the undiscounted price, with x = ln(F/K), s = vol sqrt(T),
// d1 = x/s + s/2, d2 = d1 - s. The normal tails come from the engine's erfc,
// so a deep wing keeps its relative accuracy (no 1 - N(d) cancellation), and
// phi(d1) from the symmetric form of vega. Domain as black_price; at s = 0
// and s = inf each is its limit (documented in cpp_core's wrappers).
//   delta = dV/dF = N(d1) (call), -N(-d1) (put)
//   gamma = d2V/dF2 = phi(d1)/(F s)
//   theta = -dV/dT = -F phi(d1) vol/(2 sqrt(T))
//   vanna = d2V/dF dvol = -phi(d1) d2/vol
//   volga = d2V/dvol2 = vega d1 d2/vol
double black_delta(double F, double K, double T, double vol, bool is_call);
double black_gamma(double F, double K, double T, double vol);
double black_theta(double F, double K, double T, double vol);
double black_vanna(double F, double K, double T, double vol);
double black_volga(double F, double K, double T, double vol);

}  // namespace cpp_core
