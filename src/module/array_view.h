#pragma once
// Turning NumPy arguments into the core's strided views.
#include <pybind11/numpy.h>

#include "timeseries/strided_view.h"

namespace cpp_core::binding {

// array_t<double>'s default flags force-cast anything array-like to float64 and
// leave native float64 arrays as they are, whatever their strides or alignment.
using float64_array = pybind11::array_t<double>;

// The one-dimensional view of an argument. pybind11's unchecked<1>() raises
// std::domain_error("array has incorrect number of dimensions: N; expected 1")
// for any other rank, which reaches Python as ValueError.
inline strided_view take_view(const float64_array& a) {
    (void)a.unchecked<1>();
    return strided_view{reinterpret_cast<const char*>(a.data()), a.shape(0), a.strides(0)};
}

}  // namespace cpp_core::binding
