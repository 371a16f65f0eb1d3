#pragma once
// The Black Greeks' ufunc loops. Elements are gathered from their strided
// columns into blocks of contiguous inputs for the vector kernels of
// implied_vol/black_greek_kernels.h; an element outside the kernels' ordinary
// magnitudes (zero or infinite vol sqrt(T), NaN, the domain's edges) goes to
// the scalar routine of black.h instead, with its documented limits. Which
// way an element goes depends on its own inputs alone, and every lane of a
// kernel on its own lane alone, so neither the blocks, the threads nor the
// instruction set changes a bit.
#include <algorithm>
#include <cstddef>

#include "batch/elementwise.h"
#include "implied_vol/black_greek_kernels.h"

namespace cpp_core::batch {

// Elements per block: seven arrays of 2 KiB stay in the first-level cache.
constexpr std::ptrdiff_t greek_block_size = 256;
// About 5 ns an element in the kernels: a piece of 40 us per thread.
constexpr std::ptrdiff_t greek_min_items_per_thread = 8192;

// The scalar kernel of elementwise.h that serves each Greek's other elements.
template <black_greek G>
struct scalar_greek_kernel;
template <>
struct scalar_greek_kernel<black_greek::delta> {
    using type = black_delta_kernel;
};
template <>
struct scalar_greek_kernel<black_greek::gamma> {
    using type = black_gamma_kernel;
};
template <>
struct scalar_greek_kernel<black_greek::theta> {
    using type = black_theta_kernel;
};
template <>
struct scalar_greek_kernel<black_greek::vanna> {
    using type = black_vanna_kernel;
};
template <>
struct scalar_greek_kernel<black_greek::volga> {
    using type = black_volga_kernel;
};

// Columns forward, strike, expiry, vol, discount, is_call (as Flag), result.
template <black_greek G, class Flag>
void black_greek_blocks_at(const black_greek_detail::kernels& kernels, const strided_columns& c,
                           std::ptrdiff_t n) {
    using scalar = typename scalar_greek_kernel<G>::type;
    constexpr int inputs = 5;
    constexpr int result = inputs + 1;
    constexpr std::ptrdiff_t B = greek_block_size;
    static_assert(B % black_greek_detail::block_multiple == 0);
    const black_greek_detail::block_kernel kernel = kernels.greeks[static_cast<int>(G)];
    const clear_fp_flags_on_exit clear;
    parallel_for(n, greek_min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        alignas(64) double F[B], K[B], T[B], vol[B], call[B], discount[B], out[B];
        std::ptrdiff_t at[B];
        for (std::ptrdiff_t first = begin; first < end; first += B) {
            if ((first - begin) % elementwise_poll == 0 && first > begin &&
                stop_requested(elementwise_poll))
                return;
            const std::ptrdiff_t last = std::min(end, first + B);
            std::ptrdiff_t m = 0;
            for (std::ptrdiff_t i = first; i < last; ++i) {
                double v[inputs];
                for (int k = 0; k < inputs; ++k) v[k] = c.load(k, i);
                const bool is_call = is_call_flag<Flag>(c, inputs, i);
                if (!black_greek_lanes_domain(v[0], v[1], v[2], v[3])) {
                    c.store(result, i, scalar::eval(v, is_call));
                    continue;
                }
                F[m] = v[0];
                K[m] = v[1];
                T[m] = v[2];
                vol[m] = v[3];
                discount[m] = v[4];
                call[m] = is_call ? 1.0 : 0.0;
                at[m] = i;
                ++m;
            }
            if (m == 0) continue;
            // The last vector's unused lanes price an ordinary option.
            const std::ptrdiff_t padded = (m + black_greek_detail::block_multiple - 1) /
                                          black_greek_detail::block_multiple *
                                          black_greek_detail::block_multiple;
            for (std::ptrdiff_t j = m; j < padded; ++j) F[j] = K[j] = T[j] = vol[j] = call[j] = 1.0;
            kernel(padded, black_greek_block{F, K, T, vol, call}, out);
            for (std::ptrdiff_t j = 0; j < m; ++j)
                c.store(result, at[j], discounted(out[j], discount[j]));
        }
    });
}

// At the level this processor runs, chosen once per call.
template <black_greek G, class Flag>
void black_greek_blocks(const strided_columns& c, std::ptrdiff_t n) {
    black_greek_blocks_at<G, Flag>(black_greek_detail::kernels_at(black_greek_level()), c, n);
}

}  // namespace cpp_core::batch
