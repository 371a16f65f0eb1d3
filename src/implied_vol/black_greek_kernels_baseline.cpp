// The Black Greeks' block kernels in two-wide registers (SSE2 on x86-64,
// where it is the baseline; the compiler's generic vectors elsewhere), the
// selector of the instruction set and the level it runs unforced.
#include <cmath>
#include <cstddef>

#include "implied_vol/black_greek_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace cpp_core::black_greek_detail {
namespace {

using double2 = double __attribute__((vector_size(16)));

// sqrtpd rounds each lane correctly, as std::sqrt does.
inline double2 lane_sqrt(double2 v) {
#if defined(__SSE2__)
    return _mm_sqrt_pd(v);
#else
    return double2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

}  // namespace
}  // namespace cpp_core::black_greek_detail

#include "implied_vol/black_greek_lanes.h"

namespace cpp_core {

namespace black_greek_detail {

const kernels baseline_kernels = kernels_of<double2>();

const kernels& kernels_at(simd_level level) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= simd_level::avx512) return avx512_kernels;
    if (level >= simd_level::avx2) return avx2_kernels;
#endif
    (void)level;
    return baseline_kernels;
}

}  // namespace black_greek_detail

simd_level black_greek_level() { return kernel_level(simd_level::avx512); }

}  // namespace cpp_core
