#include "implied_vol/implied_volatility.h"
#include "module/registration.h"

namespace cpp_core::binding {

// Five positional floats: (price, F, K, T, q); registered without names, so
// keywords are refused.
void register_implied_volatility(pybind11::module_& m) {
    m.def("implied_volatility", &implied_volatility, "Jäckel IV");
}

}  // namespace cpp_core::binding
