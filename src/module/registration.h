#pragma once
// One registration routine per row of the function table. module.cpp calls
// them in table order.
#include <pybind11/pybind11.h>

namespace cpp_core::binding {

void register_implied_volatility(pybind11::module_& m);      // row 1
void register_heston_call_price(pybind11::module_& m);       // row 2
void register_sabr_implied_vol_hagan(pybind11::module_& m);  // row 3
void register_rolling_ols(pybind11::module_& m);             // row 4
void register_fast_adf(pybind11::module_& m);                // row 5
void register_fast_kpss(pybind11::module_& m);               // row 6

}  // namespace cpp_core::binding
