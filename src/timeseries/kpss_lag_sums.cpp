/*
 * Splits a requested range of lags into kernel-sized sweeps, each a pass over the residuals, and
 * keeps only the sums asked for.
 */
#include "timeseries/kpss_lag_sums.h"

#include <algorithm>
#include <cstdint>

#include "timeseries/kpss_kernels.h"

namespace cpp_core {

namespace kpss_detail {

const kernels& kernels_at(simd_level level) {
#if defined(__x86_64__) || defined(__i386__)
    // Widest first: an AVX-512 level would also pass the AVX2 test below.
    if (level >= simd_level::avx512) return avx512_kernels;
    if (level >= simd_level::avx2) return avx2_kernels;
#endif
    (void)level;
    return baseline_kernels;
}

int sweep_size(const kernels& k, std::int64_t lags) {
    int size = 0;
    while (size < k.widest_size && lags_of_size(size) < lags) ++size;
    return size;
}

}  // namespace kpss_detail

simd_level kpss_lag_sums_level() { return kernel_level(simd_level::avx512); }

void detail::lag_product_sums_at(simd_level level, const double* e, std::int64_t n,
                                 std::int64_t first, std::int64_t count, double* out) {
    require_simd_level(level);
    const kpss_detail::kernels& k = kpss_detail::kernels_at(level);
    // A sweep writes its whole block even when fewer lags remain, which could overrun out.
    double sums[kpss_detail::max_block];
    for (std::int64_t done = 0; done < count;) {
        // With AVX2 and count 69, the sweeps carry 32, 32 and 8 lags, and the last keeps 5.
        const int size = kpss_detail::sweep_size(k, count - done);
        k.sweep(size, e, n, first + done, sums);
        const std::int64_t used = std::min(kpss_detail::lags_of_size(size), count - done);
        std::copy_n(sums, used, out + done);
        done += used;
    }
}

}  // namespace cpp_core
