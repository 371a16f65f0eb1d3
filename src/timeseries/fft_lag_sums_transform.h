#pragma once
// The transforms behind the FFT lag sums, as templates. Included by one
// source file per instruction set, after that file has chosen its target, so
// each copy is compiled for its own instructions only; the unnamed namespace
// keeps the copies apart.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "timeseries/fft_lag_sums_kernels.h"
#include "timeseries/stop_check.h"

namespace cpp_core::fft_lag_sums_detail {
namespace {

// The lanes only add, subtract and multiply (no contraction), so the four
// blocks of a group give the same bits held two by two or four at once.
// Spelled as vector types of the set's own width: a wider generic vector is
// split by the compiler through the stack.
using lanes2 = double __attribute__((vector_size(16), may_alias));
using lanes4 = double __attribute__((vector_size(32), may_alias));

// `count` vectors of V, zero, aligned to V's size in storage of doubles
// (std::allocator aligns only to 16 bytes for these types).
template <class V>
class lane_buffer {
public:
    explicit lane_buffer(std::int64_t count)
        : storage_(static_cast<std::size_t>(count + 1) * lanes_per_vector) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        const std::uintptr_t skip = (sizeof(V) - address % sizeof(V)) % sizeof(V);
        data_ = reinterpret_cast<V*>(storage_.data() + skip / sizeof(double));
    }
    V* data() { return data_; }
    V& operator[](std::int64_t i) { return data_[i]; }

private:
    static constexpr std::size_t lanes_per_vector = sizeof(V) / sizeof(double);
    std::vector<double> storage_;
    V* data_;
};

// In-place radix-2 transforms by decimation in frequency, input in natural
// order, output in bit-reversed order: Z[f] = sum_i z[i] exp(-2 pi i f i / M)
// at the index reversed(f). Point i of group h sits at i·groups + h. A
// stage's first butterfly has the twiddle 1 and only adds.
template <class V, std::int64_t groups>
void transform_to_reversed(V* re, V* im, const fft_plan& p) {
    const std::int64_t m = p.size;
    for (std::int64_t half = m / 2, step = 1; half >= 1; half /= 2, step *= 2) {
        for (std::int64_t start = 0; start < m; start += 2 * half) {
            V* are = re + start * groups;
            V* aim = im + start * groups;
            V* bre = are + half * groups;
            V* bim = aim + half * groups;
            for (std::int64_t h = 0; h < groups; ++h) {
                const V dr = are[h] - bre[h];
                const V di = aim[h] - bim[h];
                are[h] = are[h] + bre[h];
                aim[h] = aim[h] + bim[h];
                bre[h] = dr;
                bim[h] = di;
            }
            for (std::int64_t j = 1; j < half; ++j) {
                const double wr = p.c[static_cast<std::size_t>(j * step)];
                const double wi = p.s[static_cast<std::size_t>(j * step)];
                for (std::int64_t h = j * groups; h < (j + 1) * groups; ++h) {
                    // b = (a - b)(wr - i wi)
                    const V dr = are[h] - bre[h];
                    const V di = aim[h] - bim[h];
                    are[h] = are[h] + bre[h];
                    aim[h] = aim[h] + bim[h];
                    bre[h] = dr * wr + di * wi;
                    bim[h] = di * wr - dr * wi;
                }
            }
        }
    }
}

// e[at], e[at + block], ... for each lane, 0 beyond the series; built in
// registers (lanes stored one by one and read back whole stall on store
// forwarding).
template <class V>
[[gnu::always_inline]] inline V point_of_blocks(const double* e, std::int64_t n, std::int64_t at,
                                                std::int64_t block) {
    const auto value = [&](std::int64_t l) { return at + l * block < n ? e[at + l * block] : 0.0; };
    if constexpr (sizeof(V) == 2 * sizeof(double)) return V{value(0), value(1)};
    else return V{value(0), value(1), value(2), value(3)};
}

template <class V>
bool cross_spectrum_of(const double* e, std::int64_t n, std::int64_t block, const fft_plan& plan,
                       double* out_re, double* out_im) {
    constexpr auto width = static_cast<std::int64_t>(sizeof(V) / sizeof(double));
    constexpr std::int64_t groups = lane_count / width;
    const std::int64_t m = plan.size;
    const std::int64_t blocks = (n + block - 1) / block;
    const std::int64_t spectrum = m / 2 + 1;  // the rest follows by conjugate symmetry
    lane_buffer<V> re(m * groups), im(m * groups), sum_re(spectrum * groups),
        sum_im(spectrum * groups);

    for (std::int64_t first = 0; first < blocks; first += lane_count) {
        if (stop_requested()) return false;
        // z = x + i y: x the block, zero beyond its B points, y the M points
        // from the block's start, zero beyond the series.
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t h = 0; h < groups; ++h) {
                const V y = point_of_blocks<V>(e, n, (first + h * width) * block + i, block);
                im[i * groups + h] = y;
                re[i * groups + h] = i < block ? y : V{};
            }
        transform_to_reversed<V, groups>(re.data(), im.data(), plan);
        // 2X = Z[f] + conj Z[-f], 2i Y = Z[f] - conj Z[-f]; the block's
        // cross spectrum 4 conj(X)·Y, scaled back by the caller.
        for (std::int64_t f = 0; f < spectrum; ++f) {
            const std::int64_t rf = plan.reversed[static_cast<std::size_t>(f)];
            const std::int64_t rg = plan.reversed[static_cast<std::size_t>((m - f) & (m - 1))];
            for (std::int64_t h = 0; h < groups; ++h) {
                const std::int64_t a = rf * groups + h, b = rg * groups + h;
                const V xr = re[a] + re[b];
                const V xi = im[a] - im[b];
                const V yr = im[a] + im[b];
                const V yi = re[b] - re[a];
                sum_re[f * groups + h] += xr * yr + xi * yi;
                sum_im[f * groups + h] += xr * yi - xi * yr;
            }
        }
    }
    const auto spectrum_bytes = static_cast<std::size_t>(spectrum * groups) * sizeof(V);
    std::memcpy(out_re, sum_re.data(), spectrum_bytes);
    std::memcpy(out_im, sum_im.data(), spectrum_bytes);
    return true;
}

}  // namespace
}  // namespace cpp_core::fft_lag_sums_detail
