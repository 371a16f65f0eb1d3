#include "module/public/registration.h"

namespace cpp_core::binding {

void register_timeseries(pybind11::module_&) {}

}  // namespace cpp_core::binding
