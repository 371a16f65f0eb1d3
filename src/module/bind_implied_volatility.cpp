#include "module/registration.h"
namespace cpp_core::binding {
void register_implied_volatility(pybind11::module_&) {}
}
