#pragma once

namespace cpp_core {

// Black volatility of an undiscounted option price with forward F, strike K
// and expiry T; q < 0 selects a put, anything else (NaN included) a call.
// Special values: DBL_MAX for a price at or above its bound (F for a call, K
// for a put), 0 at intrinsic value, -DBL_MAX/sqrt(T) below it.
double implied_volatility(double price, double F, double K, double T, double q);

// The total volatility sigma sqrt(T) of the same price, before the division
// by sqrt(T) that ends implied_volatility: implied_volatility(price, F, K, T,
// q) is this divided by sqrt(T) wherever the price lies below its bound, bit
// for bit. The same special values, unscaled (-DBL_MAX below intrinsic value).
double implied_total_volatility(double price, double F, double K, double q);

}  // namespace cpp_core
