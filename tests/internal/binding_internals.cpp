#include <tuple>

#include "internal.h"
#include "module/array_view.h"

namespace py = pybind11;

namespace cpp_core::internal {

void add_binding_internals(py::module_& m) {
    // What a routine sees of an array argument: (address, count, stride).
    m.def("view_of", [](const binding::float64_array& a) {
        const strided_view v = binding::take_view(a);
        return std::make_tuple(reinterpret_cast<std::uintptr_t>(v.data), v.size, v.stride);
    });
    // The sum of a view read element by element, to show unaligned reads work.
    m.def("view_sum", [](const binding::float64_array& a) {
        const strided_view v = binding::take_view(a);
        double s = 0.0;
        for (std::int64_t i = 0; i < v.size; ++i) s += v[i];
        return s;
    });
    // The binding floor: the cheapest pybind11 call of five (nine) floats, to
    // which benchmarks compare the cost of a real call.
    m.def("floor5", [](double a, double, double, double, double) { return a; });
    m.def("floor9", [](double a, double, double, double, double, double, double, double, double) {
        return a;
    });
}

}  // namespace cpp_core::internal
