#pragma once
// The product-sum kernels of each instruction set, one table per set (the
// dispatch scheme of simd_level.h).
#include <cstdint>

#include "timeseries/simd_level.h"

namespace cpp_core::product_sums_detail {

struct kernels {
    // sums[i][j] += x[r][i]·x[r][j] over the rows in order (see
    // accumulate_product_sums_at).
    void (*accumulate)(const double* x, std::int64_t rows, std::int64_t width, double* sums);
};

extern const kernels baseline_kernels;
#if defined(__x86_64__) || defined(__i386__)
extern const kernels avx2_kernels;
#endif

const kernels& kernels_at(simd_level level);

}  // namespace cpp_core::product_sums_detail
