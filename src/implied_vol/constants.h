#pragma once
// Every literal with a mathematical meaning in the implied-volatility engine,
// named after what it is. Each is the double nearest to its exact value (the
// fractions and roots are written as the literal that rounding gives), so a
// name and its literal give the same bits.
#include <limits>

namespace cpp_core {

// Machine numbers.
inline constexpr double quiet_nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double dbl_max = 1.7976931348623157e308;     // the largest double
inline constexpr double dbl_epsilon = 2.220446049250313e-16;  // 2^-52

// Roots and their reciprocals.
inline constexpr double sqrt_two = 1.4142135623730951;           // sqrt(2)
inline constexpr double two_sqrt_two = 2.8284271247461903;       // 2 sqrt(2)
inline constexpr double inv_sqrt_two = 0.7071067811865475;       // 1/sqrt(2)
inline constexpr double inv_two_sqrt_two = 0.35355339059327373;  // 1/(2 sqrt(2))
inline constexpr double sqrt_three = 1.7320508075688772;         // sqrt(3)
inline constexpr double inv_sqrt_three = 0.5773502691896257;     // 1/sqrt(3)
inline constexpr double eight_sqrt_three = 13.856406460551018;   // 8 sqrt(3)

// pi and the normal density.
inline constexpr double two_pi = 6.283185307179586;             // 2 pi
inline constexpr double inv_pi = 0.3183098861837907;            // 1/pi
inline constexpr double pi_over_six = 0.5235987755982989;       // pi/6
inline constexpr double inv_sqrt_pi = 0.5641895835477563;       // 1/sqrt(pi)
inline constexpr double two_over_sqrt_pi = 1.1283791670955126;  // 2/sqrt(pi), erf'(0)
inline constexpr double sqrt_two_over_pi = 0.7978845608028653;  // sqrt(2/pi)
inline constexpr double inv_sqrt_two_pi = 0.39894228040143265;  // 1/sqrt(2 pi), phi(0)
inline constexpr double sqrt_two_pi = 2.5066282746310007;       // sqrt(2 pi)
inline constexpr double sqrt_half_pi = 1.2533141373155003;      // sqrt(pi/2)
inline constexpr double log_sqrt_two_pi = 0.9189385332046728;   // ln sqrt(2 pi)
inline constexpr double erf_inv_sqrt_two = 0.6826894921370859;  // erf(1/sqrt(2)) = 2 Phi(1) - 1

// The lower map of the solver's lowest region, f(s) = c |x| Phi(-|x|/(sqrt(3) s))^3.
inline constexpr double lower_map_scale = 1.2091995761561452;           // c = 2 pi/(3 sqrt(3))
inline constexpr double inv_cbrt_lower_map_scale = 0.9386434874273836;  // c^(-1/3)

// Fractions in the Householder steps.
inline constexpr double one_third = 0.3333333333333333;
inline constexpr double one_sixth = 0.16666666666666666;
inline constexpr double one_24th = 0.041666666666666664;

// Machine-precision constants, computed once by static initialisation when the
// module is loaded and read-only afterwards.

extern const double eps_root16;             // 0.10511205190671433, fourth root chain of 2^-52
extern const double sqrt_dbl_max;           // 1.3407807929942596e154
extern const double control_parameter_min;  // -(1 - 2^-26) = -0.9999999850988388

// The same values as literals, for the computations that read them on every
// call: a constant the compiler sees can be folded into the expressions around
// it, one read from memory cannot. Tests pin each to its load-time twin bit
// for bit.
inline constexpr double eps_root16_value = 0.10511205190671433;
inline constexpr double sqrt_dbl_max_value = 1.3407807929942596e154;
inline constexpr double control_parameter_min_value = -0.9999999850988388;

}  // namespace cpp_core
