#include "internal.h"

namespace cpp_core::internal {

void add_initial_guess_internals(pybind11::module_&) {}

}  // namespace cpp_core::internal
