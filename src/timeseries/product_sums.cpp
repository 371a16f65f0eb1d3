#include "timeseries/product_sums.h"

namespace cpp_core {

namespace product_sums_detail {
void accumulate_baseline(const double* x, std::int64_t rows, std::int64_t width, double* sums);
#if defined(__x86_64__) || defined(__i386__)
void accumulate_avx2(const double* x, std::int64_t rows, std::int64_t width, double* sums);
#endif
}  // namespace product_sums_detail

// AVX2 is the widest kernel of this family; an AVX-512 processor runs it too.
simd_level product_sums_level() { return kernel_level(simd_level::avx2); }

void accumulate_product_sums_at(simd_level level, const double* x, std::int64_t rows,
                                std::int64_t width, double* sums) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= simd_level::avx2)
        return product_sums_detail::accumulate_avx2(x, rows, width, sums);
#endif
    (void)level;
    product_sums_detail::accumulate_baseline(x, rows, width, sums);
}

}  // namespace cpp_core
