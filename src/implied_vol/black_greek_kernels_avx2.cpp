// The Black Greeks' block kernels in four-wide AVX2 registers. Only reached after a
// run-time check that the processor runs them; the headers before the target
// pragma stay compiled for the baseline.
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
#pragma GCC target("avx2")

namespace cpp_core::black_greek_detail {
namespace {

using double4 = double __attribute__((vector_size(32)));

inline double4 lane_sqrt(double4 v) { return _mm256_sqrt_pd(v); }

}  // namespace
}  // namespace cpp_core::black_greek_detail

#include "implied_vol/black_greek_lanes.h"

namespace cpp_core::black_greek_detail {

const kernels avx2_kernels = kernels_of<double4>();

}  // namespace cpp_core::black_greek_detail

#pragma GCC pop_options
#endif
