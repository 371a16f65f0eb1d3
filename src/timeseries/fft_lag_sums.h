#pragma once
// The KPSS lag product sums e[0]·e[k] + e[1]·e[k+1] + ... for many lags at
// once, by the fast Fourier transform: O(n log M) for all lags 0 .. L instead
// of the direct sweep's O(n·L), which is what the long-run variance costs at
// the automatic bandwidth of a long series (about 180 lags at n = 100,000).
//
// Method (overlap-add of the cross spectra): the series is cut into blocks of
// B = M - L points; block b's correlation with its own stretch of M points,
// x_b = e[bB .. bB+B) and y_b = e[bB .. bB+M), has no circular wrap for lags
// up to L, so the lag sums are the inverse transform of the sum over blocks
// of conj(X_b)·Y_b. One complex transform of x_b + i·y_b gives both X_b and
// Y_b, and four blocks run side by side, one per lane. M is a power of two,
// chosen from the lag count and n alone, so a result depends on its inputs
// only, never on the thread or the instruction set (the lanes only add,
// subtract and multiply, with no contraction).
//
// Accuracy: radix-2 transforms with twiddles computed by std::cos and
// std::sin (not by recurrence) carry a rounding error of a few eps·log2(M)
// relative to the series' energy e[0]^2 + ... + e[n-1]^2, for every lag
// alike. The tests hold each sum to 1e-14 of that energy against an exact
// sum (at M up to 2^16), and the KPSS statistic to 1e-9 relative against
// statsmodels; the direct sweep's error is of the same order (it adds n terms
// in sequence), so neither is the more exact one.
#include <cstdint>

#include "timeseries/simd_level.h"

namespace cpp_core {

// The transform size the FFT path uses for `lags` lags over n points.
std::int64_t fft_lag_sums_size(std::int64_t n, std::int64_t lags);

// Whether the FFT path is the cheaper one for the lag sums first .. last over
// n points (the direct sweep's cost grows with the number of lags, the
// transform's barely).
bool fft_lag_sums_pay(std::int64_t n, std::int64_t first, std::int64_t last);

// The level the FFT lag-sum kernels run at on this processor.
simd_level fft_lag_sums_level();

namespace detail {

// out[j] = e[0]*e[k] + e[1]*e[k+1] + ... for the lags k = first + j,
// j = 0 .. count-1, by the transform; lags at or beyond n give 0. Returns
// false, with `out` unspecified, when stop_requested() asked it to stop.
// `level` must be one this processor runs (std::invalid_argument otherwise);
// every level gives the same bits.
bool fft_lag_product_sums_at(simd_level level, const double* e, std::int64_t n, std::int64_t first,
                             std::int64_t count, double* out);

}  // namespace detail

// detail::fft_lag_product_sums_at at fft_lag_sums_level().
inline bool fft_lag_product_sums(const double* e, std::int64_t n, std::int64_t first,
                                 std::int64_t count, double* out) {
    return detail::fft_lag_product_sums_at(fft_lag_sums_level(), e, n, first, count, out);
}

}  // namespace cpp_core
