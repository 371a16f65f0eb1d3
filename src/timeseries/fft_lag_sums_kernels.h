#pragma once
// The FFT lag-sum kernels of each instruction set, one table per set (the
// dispatch scheme of simd_level.h): the blocks' summed cross spectrum, the
// part of fft_lag_sums that grows with n. The transform plan is built once,
// in portable code, and read by every set alike.
#include <cstdint>
#include <vector>

#include "timeseries/simd_level.h"

namespace cpp_core::fft_lag_sums_detail {

// Blocks transformed side by side, one per lane, on every instruction set:
// the lane a block lands in, and so the order in which the blocks' spectra
// are added up, is the same everywhere.
constexpr std::int64_t lane_count = 4;

// exp(-2 pi i j / M) = c[j] - i s[j] for j < M/2, each from std::cos and
// std::sin of its own angle (a recurrence would let the error grow with j),
// and the bit-reversal permutation of the indices.
struct fft_plan {
    std::int64_t size;
    std::vector<double> c, s;
    std::vector<std::int64_t> reversed;
};

struct kernels {
    // Over the blocks of `block` points from e[0] on, lane_count at a time,
    // the sum of each lane's 4 conj(X_b)·Y_b into re/im[f·lane_count + lane]
    // for f = 0 .. M/2. False when stop_requested() asked it to stop.
    bool (*cross_spectrum)(const double* e, std::int64_t n, std::int64_t block,
                           const fft_plan& plan, double* re, double* im);
};

extern const kernels baseline_kernels;
#if defined(__x86_64__) || defined(__i386__)
extern const kernels avx2_kernels;
#endif

const kernels& kernels_at(simd_level level);

}  // namespace cpp_core::fft_lag_sums_detail
