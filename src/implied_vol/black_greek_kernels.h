#pragma once
// The Black Greeks over blocks of contiguous inputs, one table per instruction
// set (the dispatch scheme of timeseries/simd_level.h). The block kernels
// evaluate the formulas of black.h for 0 < vol sqrt(T) < inf with exp, log
// and erfc over vector lanes (lane_math.h) instead of the platform's, on
// ordinary magnitudes only (black_greek_lanes_domain): the batch layer hands
// every other element to the scalar routines of black.h.
//
// Accuracy: each Greek within a few ulp plus its conditioning (about
// 1 + d1^2 ulp of the inputs' rounding), the bound tests/test_cpp_core_black.py
// checks against mpmath; every instruction set gives the same bits.
#include <cstddef>

#include "timeseries/simd_level.h"

namespace cpp_core {

enum class black_greek : int { delta = 0, gamma = 1, theta = 2, vanna = 3, volga = 4 };

// The inputs a block kernel takes: forward, strike, expiry and vol, and the
// is_call flag as 1.0 or 0.0 (read by delta only).
struct black_greek_block {
    const double* F;
    const double* K;
    const double* T;
    const double* vol;
    const double* call;
};

// The magnitudes the block kernels serve: forward, strike, expiry and vol in
// [2^-500, 2^500], so that F/K is a normal number and vol sqrt(T) is positive
// and finite. NaN fails every comparison.
inline bool black_greek_lanes_domain(double F, double K, double T, double vol) {
    constexpr double lo = 0x1p-500;
    constexpr double hi = 0x1p500;
    return F >= lo && F <= hi && K >= lo && K <= hi && T >= lo && T <= hi && vol >= lo && vol <= hi;
}

namespace black_greek_detail {

// Block lengths are a multiple of this: the widest vector's lanes.
constexpr std::ptrdiff_t block_multiple = 8;

// n elements (a multiple of block_multiple) into out[0], or for the kernel of
// all five into out[0..4] in black_greek's order.
using block_kernel = void (*)(std::ptrdiff_t n, const black_greek_block& in, double* const* out);
using lane_function = void (*)(std::ptrdiff_t n, const double* x, double* out);

struct kernels {
    block_kernel greeks[5];  // by black_greek
    block_kernel all;        // the five at once, bit for bit as one by one
    // The lane functions alone, for tests: exp, log and erfc of n values.
    lane_function exp, log, erfc;
};

extern const kernels baseline_kernels;
#if defined(__x86_64__) || defined(__i386__)
extern const kernels avx2_kernels;
extern const kernels avx512_kernels;
#endif

const kernels& kernels_at(simd_level level);

}  // namespace black_greek_detail

// The level the Greeks' block kernels run at unforced.
simd_level black_greek_level();

}  // namespace cpp_core
