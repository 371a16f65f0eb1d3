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
#include <cstring>

#include "batch/elementwise.h"
#include "implied_vol/black_greek_kernels.h"

namespace cpp_core::batch {

// Elements per block: seven arrays of 2 KiB stay in the first-level cache.
constexpr std::ptrdiff_t greek_block_size = 256;
// About 5 ns an element in the kernels: a piece of 40 us per thread.
constexpr std::ptrdiff_t greek_min_items_per_thread = 8192;

// The scalar kernels of elementwise.h that serve the elements outside the
// block kernels' magnitudes, in black_greek's order.
using scalar_greek = double (*)(const double*, bool);
constexpr scalar_greek scalar_greeks[5] = {&black_delta_kernel::eval, &black_gamma_kernel::eval,
                                           &black_theta_kernel::eval, &black_vanna_kernel::eval,
                                           &black_volga_kernel::eval};

// Columns forward, strike, expiry, vol, discount, is_call (as Flag), then
// the results: one Greek (Outputs = 1, scalar[0] its scalar kernel) or the
// five in black_greek's order.
template <class Flag, int Outputs>
void greek_blocks(black_greek_detail::block_kernel kernel, const scalar_greek* scalar,
                  const strided_columns& c, std::ptrdiff_t n) {
    constexpr int inputs = 5;
    constexpr int first_result = inputs + 1;
    constexpr std::ptrdiff_t B = greek_block_size;
    static_assert(B % black_greek_detail::block_multiple == 0);
    const clear_fp_flags_on_exit clear;
    parallel_for(
        n, greek_min_items_per_thread / Outputs, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
            // The columns' pointers and strides in locals: the stores through
            // char pointers could otherwise alias them and reload them each time.
            const char* in[inputs + 1];
            std::ptrdiff_t in_step[inputs + 1];
            for (int k = 0; k <= inputs; ++k) {
                in[k] = c.data[k];
                in_step[k] = c.steps[k];
            }
            char* result[Outputs];
            std::ptrdiff_t result_step[Outputs];
            for (int r = 0; r < Outputs; ++r) {
                result[r] = c.data[first_result + r];
                result_step[r] = c.steps[first_result + r];
            }
            alignas(64) double F[B], K[B], T[B], vol[B], call[B], discount[B];
            alignas(64) double out[Outputs][B];
            double* out_rows[Outputs];
            for (int r = 0; r < Outputs; ++r) out_rows[r] = out[r];
            std::ptrdiff_t at[B];
            constexpr std::ptrdiff_t w = black_greek_detail::block_multiple;
            // Contiguous columns, no result written over an input: a block
            // of ordinary elements is then read and written in place.
            bool in_place = true;
            for (int k = 0; k < inputs; ++k) in_place &= in_step[k] == sizeof(double);
            for (int r = 0; r < Outputs; ++r) {
                in_place &= result_step[r] == sizeof(double);
                for (int k = 0; k < inputs; ++k) in_place &= result[r] != in[k];
            }
            for (std::ptrdiff_t first = begin; first < end; first += B) {
                if ((first - begin) % elementwise_poll == 0 && first > begin &&
                    stop_requested(elementwise_poll))
                    return;
                const std::ptrdiff_t last = std::min(end, first + B);
                if (in_place && (last - first) % w == 0) {
                    bool ordinary = true;
                    for (std::ptrdiff_t i = first, j = 0; i < last; ++i, ++j) {
                        double v[4];
                        for (int k = 0; k < 4; ++k)
                            std::memcpy(&v[k], in[k] + i * sizeof(double), sizeof(double));
                        ordinary &= black_greek_lanes_domain(v[0], v[1], v[2], v[3]);
                        Flag flag;
                        std::memcpy(&flag, in[inputs] + i * in_step[inputs], sizeof flag);
                        call[j] = flag != 0 ? 1.0 : 0.0;
                    }
                    if (ordinary) {
                        const auto column = [&](int k) {
                            return reinterpret_cast<const double*>(in[k]) + first;
                        };
                        double* rows[Outputs];
                        for (int r = 0; r < Outputs; ++r)
                            rows[r] = reinterpret_cast<double*>(result[r]) + first;
                        kernel(last - first,
                               black_greek_block{column(0), column(1), column(2), column(3), call},
                               rows);
                        for (int r = 0; r < Outputs; ++r) {
                            for (std::ptrdiff_t i = first; i < last; ++i) {
                                double value, d;
                                std::memcpy(&value, result[r] + i * sizeof(double), sizeof value);
                                std::memcpy(&d, in[4] + i * sizeof(double), sizeof d);
                                value = discounted(value, d);
                                std::memcpy(result[r] + i * sizeof(double), &value, sizeof value);
                            }
                        }
                        continue;
                    }
                }
                std::ptrdiff_t m = 0;
                for (std::ptrdiff_t i = first; i < last; ++i) {
                    double v[inputs];
                    for (int k = 0; k < inputs; ++k)
                        std::memcpy(&v[k], in[k] + i * in_step[k], sizeof(double));
                    Flag flag;
                    std::memcpy(&flag, in[inputs] + i * in_step[inputs], sizeof flag);
                    const bool is_call = flag != 0;
                    // Written at m whichever way the element goes; m moves on
                    // only for the kernels' elements.
                    F[m] = v[0];
                    K[m] = v[1];
                    T[m] = v[2];
                    vol[m] = v[3];
                    discount[m] = v[4];
                    call[m] = is_call ? 1.0 : 0.0;
                    at[m] = i;
                    if (black_greek_lanes_domain(v[0], v[1], v[2], v[3])) {
                        ++m;
                        continue;
                    }
                    for (int r = 0; r < Outputs; ++r) {
                        const double value = scalar[r](v, is_call);
                        std::memcpy(result[r] + i * result_step[r], &value, sizeof value);
                    }
                }
                if (m == 0) continue;
                // The last vector's unused lanes price an ordinary option.
                const std::ptrdiff_t padded = (m + w - 1) / w * w;
                for (std::ptrdiff_t j = m; j < padded; ++j)
                    F[j] = K[j] = T[j] = vol[j] = call[j] = 1.0;
                kernel(padded, black_greek_block{F, K, T, vol, call}, out_rows);
                for (int r = 0; r < Outputs; ++r) {
                    for (std::ptrdiff_t j = 0; j < m; ++j) {
                        const double value = discounted(out[r][j], discount[j]);
                        std::memcpy(result[r] + at[j] * result_step[r], &value, sizeof value);
                    }
                }
            }
        });
}

// One Greek with the given kernels (a forced instruction set, for tests).
template <black_greek G, class Flag>
void black_greek_blocks_at(const black_greek_detail::kernels& k, const strided_columns& c,
                           std::ptrdiff_t n) {
    const int g = static_cast<int>(G);
    greek_blocks<Flag, 1>(k.greeks[g], &scalar_greeks[g], c, n);
}

// The five Greeks at once: results in columns 6 to 10.
template <class Flag>
void black_greeks_blocks_at(const black_greek_detail::kernels& k, const strided_columns& c,
                            std::ptrdiff_t n) {
    greek_blocks<Flag, 5>(k.all, scalar_greeks, c, n);
}

// At the level this processor runs, chosen once per call.
template <black_greek G, class Flag>
void black_greek_blocks(const strided_columns& c, std::ptrdiff_t n) {
    black_greek_blocks_at<G, Flag>(black_greek_detail::kernels_at(black_greek_level()), c, n);
}
template <class Flag>
void black_greeks_blocks(const strided_columns& c, std::ptrdiff_t n) {
    black_greeks_blocks_at<Flag>(black_greek_detail::kernels_at(black_greek_level()), c, n);
}

}  // namespace cpp_core::batch
