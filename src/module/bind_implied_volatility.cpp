#include "module/registration.h"

namespace cpp_core::binding {

// Not built yet: registers nothing.
void register_implied_volatility(pybind11::module_&) {}

}  // namespace cpp_core::binding
