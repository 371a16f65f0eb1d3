// The CPU-dispatch of every vector kernel family: which level each runs here,
// and the names by which tests force one.
#include <pybind11/stl.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "implied_vol/black_greek_kernels.h"
#include "internal.h"
#include "timeseries/fft_lag_sums.h"
#include "timeseries/fixed_contract/rolling_ols.h"
#include "timeseries/kpss_lag_sums.h"
#include "timeseries/product_sums.h"
#include "timeseries/simd_level.h"

namespace py = pybind11;

namespace cpp_core::internal {

simd_level level_named(const std::string& name) {
    for (simd_level level : {simd_level::baseline, simd_level::avx2, simd_level::avx512})
        if (name == simd_level_name(level)) return level;
    throw std::invalid_argument("unknown instruction set: " + name);
}

void add_simd_internals(py::module_& m) {
    // The levels this processor runs, narrowest first: every kernel can be
    // forced to each of them.
    m.def("simd_levels", [] {
        std::vector<std::string> names;
        for (simd_level level : {simd_level::baseline, simd_level::avx2, simd_level::avx512})
            if (level <= processor_simd_level()) names.emplace_back(simd_level_name(level));
        return names;
    });
    // The level each kernel family runs unforced.
    m.def("kernel_levels", [] {
        return std::map<std::string, std::string>{
            {"rolling_ols", simd_level_name(rolling_ols_level())},
            {"adf_product_sums", simd_level_name(product_sums_level())},
            {"kpss_lag_sums", simd_level_name(kpss_lag_sums_level())},
            {"fft_lag_sums", simd_level_name(fft_lag_sums_level())},
            {"black_greeks", simd_level_name(black_greek_level())}};
    });
}

}  // namespace cpp_core::internal
