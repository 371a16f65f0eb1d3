#pragma once
// The rolling-OLS vector kernels of each instruction set, one table per set
// (the dispatch scheme of simd_level.h).
#include <cstdint>

#include "timeseries/fixed_contract/rolling_ols.h"
#include "timeseries/simd_level.h"
#include "timeseries/strided_view.h"

namespace cpp_core::rolling_ols_detail {

struct kernels {
    // Fits the windows ending at rows first, first + 1, ... in whole groups of
    // the set's lane count while a group fits below n, and returns the first
    // row it left for the scalar loop.
    std::int64_t (*fit_groups)(const strided_view& y, const strided_view& x1,
                               const strided_view& x2, std::int64_t first, std::int32_t window,
                               std::int32_t m, double ridge_lambda, const rolling_ols_outputs& out);
};

extern const kernels baseline_kernels;
#if defined(__x86_64__) || defined(__i386__)
extern const kernels avx2_kernels;
extern const kernels avx512_kernels;
#endif

const kernels& kernels_at(simd_level level);

}  // namespace cpp_core::rolling_ols_detail
