#pragma once
// Machine-precision constants of the implied-volatility engine, computed once
// by static initialisation when the module is loaded and read-only afterwards.

namespace cpp_core {

extern const double eps_root16;             // 0.10511205190671433, fourth root chain of 2^-52
extern const double sqrt_dbl_max;           // 1.3407807929942596e154
extern const double control_parameter_min;  // -(1 - 2^-26) = -0.9999999850988388

}  // namespace cpp_core
