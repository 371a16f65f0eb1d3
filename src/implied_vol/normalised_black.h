#pragma once
// The normalised Black price
//   b(x, s) = Phi(x/s + s/2) e^(x/2) - Phi(x/s - s/2) e^(-x/2),   x <= 0, s > 0,
// to full relative accuracy everywhere: an asymptotic expansion deep out of the
// money, a small-volatility series, and otherwise a form on the erfc kernels.
// The expansions deliver a scaled price Y with b = G Y, where
// G = exp(-(h^2 + t^2)/2)/sqrt(2 pi) is the normalised vega, h = x/s, t = s/2.
//
// Source: Jaeckel, "Let's Be Rational" (2015), for the three forms and their
// boundaries. Accuracy checked against mpmath on a grid through every region
// and on the region boundaries: within 4 eps (1 + h^2 + t^2) relative, the
// amplification of the inputs' own rounding.
#include <array>
#include <utility>

namespace cpp_core {

// b(x, s).
double normalised_price(double x, double s);
// The same, bit for bit, with b_max = exp(x * 0.5) supplied by a caller that
// already holds it.
double normalised_price(double x, double s, double b_max);

// (L, Y) with b(x, s) = exp(L) Y, L = ln G: ln b stays finite where b itself
// underflows.
std::pair<double, double> normalised_price_split(double x, double s);

// Which form evaluates b(x, s): the asymptotic expansion where h = x/s < -13
// and -h - t + 2 eps_root16 + 0.5 > 13; the small-volatility series where
// s (s - 4 eps_root16) < |x|/13; otherwise the form on the erfc kernels. NaN
// falls to the erfc form.
enum class price_method { asymptotic, small_vol, erfc_form };
price_method normalised_price_method(double x, double s);

namespace detail {

// Upper ends of the ranges of q = -h - t + 2 eps_root16 + 0.5 in which the
// asymptotic expansion needs 17, 16, ..., 5 terms.
inline constexpr int expansion_order_count = 12;
extern const std::array<double, expansion_order_count> expansion_order_thresholds;

// Terms of the asymptotic expansion, polynomials in e = (t/h)^2:
//   T_j(e) = (-1)^j 2 (2j - 1)!! sum_i C(2j + 1, 2i + 1) e^i,   j = 0 .. 16.
// Row j holds its j + 1 coefficients from e^j down to e^0.
inline constexpr int asymptotic_terms = 17;
extern const double asymptotic_term_coefficients[asymptotic_terms][asymptotic_terms];

// Y = b/G from the asymptotic expansion in (t/h)^2, for h < -13.
double asymptotic_scaled_price(double h, double t);

// A(h) = 1 + h Phi(h)/phi(h), the leading factor of the small-volatility series.
double small_vol_lead(double h);

// Y = b/G from the small-volatility series in t^2.
double small_vol_scaled_price(double h, double t);

// b(x, s) from the erfc and erfcx kernels, the Gaussian factor pulled out of
// whichever term would otherwise underflow.
double erfc_form_price(double x, double s);

}  // namespace detail

}  // namespace cpp_core
