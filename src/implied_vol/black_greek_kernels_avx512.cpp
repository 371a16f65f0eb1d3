// The Black Greeks' block kernels in eight-wide AVX-512F registers. Only
// reached after a run-time check that the processor runs them; the headers
// before the target pragma stay compiled for the baseline.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "implied_vol/black_greek_kernels.h"
#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f")

namespace cpp_core::black_greek_detail {
namespace {

using double8 = double __attribute__((vector_size(64)));

// Every lane's square root, written over a source of v itself: GCC 12 warns
// of the undefined source that _mm512_sqrt_pd passes.
inline double8 lane_sqrt(double8 v) { return _mm512_mask_sqrt_pd(v, 0xff, v); }

}  // namespace
}  // namespace cpp_core::black_greek_detail

#include "implied_vol/black_greek_lanes.h"

namespace cpp_core::black_greek_detail {

const kernels avx512_kernels = kernels_of<double8>();

}  // namespace cpp_core::black_greek_detail

#pragma GCC pop_options
#endif
