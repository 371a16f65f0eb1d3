#include "internal.h"

namespace cpp_core::internal {

void add_rolling_ols_internals(pybind11::module_&) {}

}  // namespace cpp_core::internal
