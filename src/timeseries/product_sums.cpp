#include "timeseries/product_sums.h"

#include "timeseries/product_sums_kernels.h"

namespace cpp_core {

namespace product_sums_detail {

// AVX2 is the widest set of this family; an AVX-512 processor runs it too.
const kernels& kernels_at(simd_level level) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= simd_level::avx2) return avx2_kernels;
#endif
    (void)level;
    return baseline_kernels;
}

}  // namespace product_sums_detail

simd_level product_sums_level() { return kernel_level(simd_level::avx2); }

void accumulate_product_sums_at(simd_level level, const double* x, std::int64_t rows,
                                std::int64_t width, double* sums) {
    product_sums_detail::kernels_at(level).accumulate(x, rows, width, sums);
}

}  // namespace cpp_core
