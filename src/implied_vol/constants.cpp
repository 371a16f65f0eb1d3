#include "implied_vol/constants.h"

#include <cfloat>
#include <cmath>

namespace cpp_core {

namespace {
// Successive correctly rounded square roots of the machine epsilon 2^-52. The
// chain is what fixes eps_root16 to 0.10511205190671433, one unit in the last
// place above the correctly rounded 2^-3.25.
const double eps_root2 = std::sqrt(DBL_EPSILON);  // 2^-26
const double eps_root4 = std::sqrt(eps_root2);    // 2^-13
const double eps_root8 = std::sqrt(eps_root4);
}  // namespace

const double eps_root16 = std::sqrt(eps_root8);
const double sqrt_dbl_max = std::sqrt(DBL_MAX);
const double control_parameter_min = -(1.0 - eps_root2);

}  // namespace cpp_core
