#pragma once
// Constants of the implied-volatility engine.

namespace cpp_core {

// Literals shared by the kernels, the normalised price and the solver.
inline constexpr double dbl_max = 1.7976931348623157e308;     // the largest double
inline constexpr double inv_sqrt_two = 0.7071067811865475;    // 1/sqrt(2)
inline constexpr double inv_sqrt_two_pi = 0.39894228040143265;  // 1/sqrt(2 pi)
inline constexpr double sqrt_two_pi = 2.5066282746310007;     // sqrt(2 pi)
inline constexpr double sqrt_half_pi = 1.2533141373155003;    // sqrt(pi/2)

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
