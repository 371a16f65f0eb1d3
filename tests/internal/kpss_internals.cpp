#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <vector>

#include "internal.h"
#include "module/array_view.h"
#include "module/options.h"
#include "timeseries/fft_lag_sums.h"
#include "timeseries/fixed_contract/kpss.h"
#include "timeseries/kpss_lag_sums.h"

namespace py = pybind11;

namespace cpp_core::internal {

void add_kpss_internals(py::module_& m) {
    // The strtol-style lag count: an int, or None where fast_kpss falls back
    // to the automatic rule.
    m.def("kpss_parse_lag_count", &binding::parse_lag_count);
    m.def("kpss_p_value", [](double stat, const std::string& regression) {
        return fast_kpss_p_value(stat, binding::parse_regression(regression));
    });
    // fast_kpss with the lag-sum kernels of the named level.
    m.def("fast_kpss_at", [](const std::string& level, const binding::float64_array& y,
                             const std::string& regression, const std::string& nlags) {
        return binding::fast_kpss_result_map(detail::fast_kpss_at(
            level_named(level), binding::take_view(y), binding::parse_regression(regression),
            binding::parse_nlags(nlags)));
    });
    // The lag sums of a series, [sum_i e[i-k]*e[i] for k in first .. first+count-1],
    // by `sums` at the named level.
    const auto lag_sums_by = [](auto sums) {
        return [sums](const binding::float64_array& a, std::int64_t first, std::int64_t count,
                      const std::string& level) {
            const simd_level forced = level_named(level);
            const strided_view v = binding::take_view(a);
            std::vector<double> e(static_cast<std::size_t>(v.size));
            for (std::int64_t i = 0; i < v.size; ++i) e[static_cast<std::size_t>(i)] = v[i];
            std::vector<double> out(static_cast<std::size_t>(count));
            sums(forced, e.data(), v.size, first, count, out.data());
            return out;
        };
    };
    // Directly, and by the transform (with its size and the switch that
    // picks it).
    m.def("kpss_lag_product_sums", lag_sums_by(&detail::lag_product_sums_at));
    m.def("kpss_fft_lag_product_sums", lag_sums_by(&detail::fft_lag_product_sums_at));
    m.def("kpss_fft_size", &fft_lag_sums_size);
    m.def("kpss_fft_pays", &fft_lag_sums_pay);
}

}  // namespace cpp_core::internal
