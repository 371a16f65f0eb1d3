#include "timeseries/product_sums.h"

namespace cpp_core {

namespace product_sums_detail {
void accumulate_baseline(const double* x, std::int64_t rows, std::int64_t width, double* sums);
#if defined(__x86_64__) || defined(__i386__)
void accumulate_avx2(const double* x, std::int64_t rows, std::int64_t width, double* sums);
void accumulate_avx512(const double* x, std::int64_t rows, std::int64_t width, double* sums);
#endif
}  // namespace product_sums_detail

simd_level product_sums_level() { return kernel_level(simd_level::avx512); }

void accumulate_product_sums_at(simd_level level, const double* x, std::int64_t rows,
                                std::int64_t width, double* sums) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= simd_level::avx512)
        return product_sums_detail::accumulate_avx512(x, rows, width, sums);
    if (level >= simd_level::avx2)
        return product_sums_detail::accumulate_avx2(x, rows, width, sums);
#endif
    (void)level;
    product_sums_detail::accumulate_baseline(x, rows, width, sums);
}

}  // namespace cpp_core
