#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <vector>

#include "internal.h"
#include "module/array_view.h"
#include "timeseries/kpss.h"

namespace py = pybind11;

namespace cpp_core::internal {

void add_kpss_internals(py::module_& m) {
    // The strtol-style lag count: an int, or None where fast_kpss falls back
    // to the automatic rule.
    m.def("kpss_parse_lag_count", &parse_lag_count);
    m.def("kpss_p_value", &kpss_p_value);
    // The blocked lag sums over a series, [sum_i e[i-k]*e[i] for k in
    // first .. first+count-1], with the SIMD kernels of instruction-set `level`
    // (0 SSE2, 1 AVX2).
    m.def("kpss_lag_kernel_level", &lag_kernel_level);
    m.def("kpss_lag_product_sums", [](const binding::float64_array& a, std::int64_t first,
                                      std::int64_t count, int level) {
        if (level < 0 || level > lag_kernel_level())
            throw std::invalid_argument("kernel not available on this processor");
        const strided_view v = binding::take_view(a);
        std::vector<double> e(static_cast<std::size_t>(v.size));
        for (std::int64_t i = 0; i < v.size; ++i) e[i] = v[i];
        std::vector<double> out(static_cast<std::size_t>(count));
        lag_product_sums(e.data(), v.size, first, count, out.data(), level);
        return out;
    });
}

}  // namespace cpp_core::internal
