#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <vector>

#include "internal.h"
#include "module/array_view.h"
#include "timeseries/kpss.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {
void check_level(int level) {
    if (level < 0 || level > lag_kernel_level())
        throw std::invalid_argument("kernels not available on this processor");
}
}  // namespace

void add_kpss_internals(py::module_& m) {
    // The strtol-style lag count: an int, or None where fast_kpss falls back
    // to the automatic rule.
    m.def("kpss_parse_lag_count", &parse_lag_count);
    m.def("kpss_p_value", &kpss_p_value);
    // The SIMD kernels this processor runs (0 SSE2, 1 AVX2, 2 AVX-512), and
    // the routines that take a level below it, so that every kernel is tested.
    m.def("kpss_lag_kernel_level", &lag_kernel_level);
    m.def("fast_kpss_with_kernels", [](const binding::float64_array& y,
                                       const std::string& regression, const std::string& nlags,
                                       int level) {
        check_level(level);
        return fast_kpss_with_kernels(binding::take_view(y), regression, nlags, level);
    });
    // The lag sums over a series: [sum_i e[i-k]*e[i] for k in first .. first+count-1].
    m.def("kpss_lag_product_sums", [](const binding::float64_array& a, std::int64_t first,
                                      std::int64_t count, int level) {
        check_level(level);
        const strided_view v = binding::take_view(a);
        std::vector<double> e(static_cast<std::size_t>(v.size));
        for (std::int64_t i = 0; i < v.size; ++i) e[i] = v[i];
        std::vector<double> out(static_cast<std::size_t>(count));
        lag_product_sums(e.data(), v.size, first, count, out.data(), level);
        return out;
    });
}

}  // namespace cpp_core::internal
