#pragma once
// The KPSS lag-sum kernels of each instruction set, one table per set (the
// dispatch scheme of simd_level.h). The sweep serves both engines' KPSS tests
// (through kpss_lag_sums.h); the fills, which make fast_kpss's residuals in
// the same pass as the first sweep, serve fast_kpss. The residual rules are
// named types (not lambdas) so that each set's source file can build its own
// copy of the sweeps that make the residuals as they go.
#include <cstdint>

#include "timeseries/simd_level.h"
#include "timeseries/strided_view.h"

namespace cpp_core::kpss_detail {

// e[i] = y[i] - mean.
struct demeaned {
    strided_view y;
    double mean;
    double operator()(std::int64_t i) const { return y[i] - mean; }
};

// e[i] = y[i] - ((i + 1)·beta + alpha).
struct detrended {
    strided_view y;
    double beta, alpha;
    double operator()(std::int64_t i) const {
        return y[i] - (static_cast<double>(i + 1) * beta + alpha);
    }
};

// e[i] = y[i].
struct as_given {
    strided_view y;
    double operator()(std::int64_t i) const { return y[i]; }
};

// Sweeps come in sizes 0 to 4: 8, 16, 32, 48 or 72 lags at once. Each lag is
// an add chain of its own, so a sweep with few accumulators waits on the add
// latency; past that bound a step costs about one vector multiply and add per
// accumulator. SSE2 has registers for 16 lags and AVX2 for 32. AVX-512's 32
// registers hold up to 72 lags in nine accumulators: the 69 sums of 68 lags
// then take one pass over the residuals instead of three, and 41 sums one
// pass of six accumulators instead of two passes.
constexpr std::int64_t lags_per_size[] = {8, 16, 32, 48, 72};
constexpr std::int64_t lags_of_size(int size) { return lags_per_size[size]; }
constexpr std::int64_t max_block = lags_of_size(4);

template <class Residual>
using fill_and_sweep_kernel = double (*)(int size, std::int64_t n, const Residual& residual,
                                         double* e, double* out);

struct kernels {
    // Residuals into e and the sums for the lags 0 .. lags_of_size(size) - 1
    // into out, in one pass; returns S[0]^2 + ... + S[n-1]^2 of the partial
    // sums S of e.
    fill_and_sweep_kernel<demeaned> fill_demeaned;
    fill_and_sweep_kernel<detrended> fill_detrended;
    fill_and_sweep_kernel<as_given> fill_as_given;
    // out[j] = sum over i of e[i - k]·e[i] for k = first + j, j < lags_of_size(size).
    void (*sweep)(int size, const double* e, std::int64_t n, std::int64_t first, double* out);
    int widest_size;
};

extern const kernels baseline_kernels;
#if defined(__x86_64__) || defined(__i386__)
extern const kernels avx2_kernels;
extern const kernels avx512_kernels;
#endif

const kernels& kernels_at(simd_level level);

// The narrowest sweep size of `k` that covers `lags`, else its widest: unused
// lanes would be wasted work.
int sweep_size(const kernels& k, std::int64_t lags);

}  // namespace cpp_core::kpss_detail
