#include "timeseries/fft_lag_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/fft_lag_sums_kernels.h"

namespace cpp_core {

namespace fft_lag_sums_detail {

const kernels& kernels_at(simd_level level) {
#if defined(__x86_64__) || defined(__i386__)
    if (level >= simd_level::avx2) return avx2_kernels;
#endif
    (void)level;
    return baseline_kernels;
}

}  // namespace fft_lag_sums_detail

namespace {

using fft_lag_sums_detail::fft_plan;
using fft_lag_sums_detail::lane_count;

// Transform sizes tried: 2^4 .. 2^40 (the series' length bounds the search
// long before the top).
constexpr int smallest_log2 = 4;
constexpr int largest_log2 = 40;

// Costs in the units of one radix-2 stage of four lanes over one point, as
// measured on x86-64 with AVX2 (both paths are about twice as slow on SSE2,
// so the switch holds there too): the direct sweep's cost of one lag over one
// point, and the transform's cost per point of M that does not grow with n
// (the twiddles, the bit reversal and the inverse transform).
constexpr double direct_cost_per_lag_point = 0.035;
constexpr double fixed_cost_per_size_point = 24.0;

double fft_cost(std::int64_t n, std::int64_t lags, int log2) {
    const std::int64_t m = std::int64_t{1} << log2;
    const std::int64_t block = m - lags;
    const std::int64_t blocks = (n + block - 1) / block;
    const std::int64_t batches = (blocks + lane_count - 1) / lane_count;
    // log2 stages of butterflies, then the load and the spectrum's update.
    return static_cast<double>(m) * (static_cast<double>(batches) * static_cast<double>(log2 + 2) +
                                     fixed_cost_per_size_point);
}

int size_log2(std::int64_t n, std::int64_t lags) {
    int best = 0;
    double best_cost = std::numeric_limits<double>::infinity();
    for (int log2 = smallest_log2; log2 <= largest_log2; ++log2) {
        const std::int64_t m = std::int64_t{1} << log2;
        if (m <= lags) continue;
        const double cost = fft_cost(n, lags, log2);
        if (cost < best_cost) {
            best_cost = cost;
            best = log2;
        }
        if (m - lags >= n) break;  // one block already: larger sizes only cost more
    }
    return best;
}

fft_plan make_plan(int log2) {
    fft_plan p;
    p.size = std::int64_t{1} << log2;
    const auto half = static_cast<std::size_t>(p.size / 2);
    p.c.resize(half);
    p.s.resize(half);
    for (std::size_t j = 0; j < half; ++j) {
        // j / M is exact, so the angle is rounded once.
        const double angle = two_pi * (static_cast<double>(j) / static_cast<double>(p.size));
        p.c[j] = std::cos(angle);
        p.s[j] = std::sin(angle);
    }
    p.reversed.resize(static_cast<std::size_t>(p.size));
    for (std::int64_t i = 0; i < p.size; ++i) {
        std::int64_t r = 0;
        for (int bit = 0; bit < log2; ++bit) r |= ((i >> bit) & 1) << (log2 - 1 - bit);
        p.reversed[static_cast<std::size_t>(i)] = r;
    }
    return p;
}

// The one inverse: an in-place radix-2 transform by decimation in time,
// input in bit-reversed order, output in natural order,
// Z[f] = sum_i z[i] exp(-2 pi i f i / M).
void transform_from_reversed(double* re, double* im, const fft_plan& p) {
    const std::int64_t m = p.size;
    for (std::int64_t half = 1, step = m / 2; half < m; half *= 2, step /= 2) {
        for (std::int64_t start = 0; start < m; start += 2 * half) {
            double* are = re + start;
            double* aim = im + start;
            double* bre = are + half;
            double* bim = aim + half;
            for (std::int64_t j = 0; j < half; ++j) {
                const double wr = p.c[static_cast<std::size_t>(j * step)];
                const double wi = p.s[static_cast<std::size_t>(j * step)];
                // t = (wr - i wi)(b_re + i b_im)
                const double tr = bre[j] * wr + bim[j] * wi;
                const double ti = bim[j] * wr - bre[j] * wi;
                bre[j] = are[j] - tr;
                bim[j] = aim[j] - ti;
                are[j] = are[j] + tr;
                aim[j] = aim[j] + ti;
            }
        }
    }
}

}  // namespace

std::int64_t fft_lag_sums_size(std::int64_t n, std::int64_t lags) {
    return std::int64_t{1} << size_log2(n, lags);
}

bool fft_lag_sums_pay(std::int64_t n, std::int64_t first, std::int64_t last) {
    last = std::min(last, n - 1);
    if (last < first || n < 2) return false;
    const double direct =
        direct_cost_per_lag_point * static_cast<double>(n) * static_cast<double>(last - first + 1);
    return fft_cost(n, last, size_log2(n, last)) < direct;
}

simd_level fft_lag_sums_level() { return kernel_level(simd_level::avx2); }

bool detail::fft_lag_product_sums_at(simd_level level, const double* e, std::int64_t n,
                                     std::int64_t first, std::int64_t count, double* out) {
    require_simd_level(level);
    const std::int64_t last = std::min(first + count - 1, n - 1);
    if (last < first) {
        std::fill_n(out, count, 0.0);
        return true;
    }
    const fft_plan plan = make_plan(size_log2(n, last));
    const std::int64_t m = plan.size;
    const std::int64_t spectrum = m / 2 + 1;
    std::vector<double> sum_re(static_cast<std::size_t>(spectrum * lane_count));
    std::vector<double> sum_im(sum_re.size());
    if (!fft_lag_sums_detail::kernels_at(level).cross_spectrum(e, n, m - last, plan, sum_re.data(),
                                                               sum_im.data()))
        return false;

    // The lag sums are the inverse transform of the summed cross spectrum:
    // the real part of the forward transform of its conjugate, over M. The
    // lanes are added in their order.
    const auto um = static_cast<std::size_t>(m);
    std::vector<double> re(um), im(um);
    for (std::int64_t f = 0; f < m; ++f) {
        const std::int64_t h = f < spectrum ? f : m - f;
        double sr = 0.0, si = 0.0;
        for (std::int64_t w = 0; w < lane_count; ++w) {
            sr += sum_re[static_cast<std::size_t>(h * lane_count + w)];
            si += sum_im[static_cast<std::size_t>(h * lane_count + w)];
        }
        const auto r = static_cast<std::size_t>(plan.reversed[static_cast<std::size_t>(f)]);
        re[r] = sr;
        im[r] = f < spectrum ? -si : si;
    }
    transform_from_reversed(re.data(), im.data(), plan);
    // 4 from the cross spectrum, M from the inverse: a power of two, exact.
    const double scale = 0.25 / static_cast<double>(m);
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t k = first + j;
        out[j] = k <= last ? re[static_cast<std::size_t>(k)] * scale : 0.0;
    }
    return true;
}

}  // namespace cpp_core
