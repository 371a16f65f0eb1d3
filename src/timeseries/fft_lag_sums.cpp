#include "timeseries/fft_lag_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "implied_vol/constants.h"
#include "timeseries/stop_check.h"

namespace cpp_core {

namespace {

// Four blocks transformed side by side, one per lane, held as two pairs of
// lanes (SSE2's width: a wider generic vector type is split by the compiler
// through the stack). The lanes only add, subtract and multiply, so they are
// the same bits whatever the vector width they run on.
using lanes = double __attribute__((vector_size(16)));
constexpr std::int64_t lane_count = 4;
constexpr std::int64_t pairs = lane_count / 2;

// Transform sizes tried: 2^4 .. 2^40 (the series' length bounds the search
// long before the top).
constexpr int smallest_log2 = 4;
constexpr int largest_log2 = 40;

// The direct sweep's cost of one lag over one point, in the units of
// fft_cost (one radix-2 stage of four lanes over one point), as measured on
// x86-64 with AVX2: the sweep adds about sixteen products per cycle.
constexpr double direct_cost_per_lag_point = 0.0625;

double fft_cost(std::int64_t n, std::int64_t lags, int log2) {
    const std::int64_t m = std::int64_t{1} << log2;
    const std::int64_t block = m - lags;
    const std::int64_t blocks = (n + block - 1) / block;
    const std::int64_t batches = (blocks + lane_count - 1) / lane_count;
    // log2 stages of butterflies, then the load and the spectrum's update.
    return static_cast<double>(batches) * static_cast<double>(m) * static_cast<double>(log2 + 2);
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

// exp(-2 pi i j / M) = c[j] - i s[j] for j < M/2, each from std::cos and
// std::sin of its own angle (a recurrence would let the error grow with j),
// and the bit-reversal permutation of the indices.
struct fft_plan {
    std::int64_t size;
    std::vector<double> c, s;
    std::vector<std::int64_t> reversed;
};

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

// In-place radix-2 decimation-in-time transforms, input in bit-reversed
// order, output in natural order: Z[f] = sum_i z[i] exp(-2 pi i f i / M).
// Point i of transform h sits at i·width + h, so a butterfly runs over all
// `width` transforms at once.
template <class V, std::int64_t width>
void transform(V* re, V* im, const fft_plan& p) {
    const std::int64_t m = p.size;
    for (std::int64_t half = 1, step = m / 2; half < m; half *= 2, step /= 2) {
        for (std::int64_t start = 0; start < m; start += 2 * half) {
            V* are = re + start * width;
            V* aim = im + start * width;
            V* bre = are + half * width;
            V* bim = aim + half * width;
            for (std::int64_t j = 0; j < half; ++j) {
                const double wr = p.c[static_cast<std::size_t>(j * step)];
                const double wi = p.s[static_cast<std::size_t>(j * step)];
                for (std::int64_t h = j * width; h < (j + 1) * width; ++h) {
                    // t = (wr - i wi)(b_re + i b_im)
                    const V tr = bre[h] * wr + bim[h] * wi;
                    const V ti = bim[h] * wr - bre[h] * wi;
                    bre[h] = are[h] - tr;
                    bim[h] = aim[h] - ti;
                    are[h] = are[h] + tr;
                    aim[h] = aim[h] + ti;
                }
            }
        }
    }
}

// The same transform by decimation in frequency: input in natural order,
// output in bit-reversed order, so that the blocks load as they lie in the
// series. A stage's first butterfly has the twiddle 1 and only adds.
template <class V, std::int64_t width>
void transform_to_reversed(V* re, V* im, const fft_plan& p) {
    const std::int64_t m = p.size;
    for (std::int64_t half = m / 2, step = 1; half >= 1; half /= 2, step *= 2) {
        for (std::int64_t start = 0; start < m; start += 2 * half) {
            V* are = re + start * width;
            V* aim = im + start * width;
            V* bre = are + half * width;
            V* bim = aim + half * width;
            for (std::int64_t h = 0; h < width; ++h) {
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
                for (std::int64_t h = j * width; h < (j + 1) * width; ++h) {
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

bool fft_lag_product_sums(const double* e, std::int64_t n, std::int64_t first, std::int64_t count,
                          double* out) {
    const std::int64_t last = std::min(first + count - 1, n - 1);
    if (last < first) {
        std::fill_n(out, count, 0.0);
        return true;
    }
    const fft_plan plan = make_plan(size_log2(n, last));
    const std::int64_t m = plan.size;
    const std::int64_t block = m - last;
    const std::int64_t blocks = (n + block - 1) / block;
    const auto um = static_cast<std::size_t>(m);
    const std::int64_t spectrum = m / 2 + 1;  // the rest follows by conjugate symmetry
    const auto points = static_cast<std::size_t>(m * pairs);
    const auto spectrum_points = static_cast<std::size_t>(spectrum * pairs);
    std::vector<lanes> re(points), im(points), pr(spectrum_points, lanes{}),
        pi_(spectrum_points, lanes{});

    for (std::int64_t batch = 0; batch * lane_count < blocks; ++batch) {
        if (stop_requested()) return false;
        // z = x + i y: x the block, zero beyond its B points, y the M points
        // from the block's start, zero beyond the series.
        for (std::int64_t h = 0; h < pairs; ++h) {
            const std::int64_t start0 = (batch * lane_count + 2 * h) * block;
            const std::int64_t start1 = start0 + block;
            for (std::int64_t i = 0; i < m; ++i) {
                const double y0 = start0 + i < n ? e[start0 + i] : 0.0;
                const double y1 = start1 + i < n ? e[start1 + i] : 0.0;
                const auto at = static_cast<std::size_t>(i * pairs + h);
                re[at] = i < block ? lanes{y0, y1} : lanes{};
                im[at] = lanes{y0, y1};
            }
        }
        transform_to_reversed<lanes, pairs>(re.data(), im.data(), plan);
        // 2X = Z[f] + conj Z[-f], 2i Y = Z[f] - conj Z[-f]; accumulate
        // 4 conj(X) Y, the block's cross spectrum, scaled back at the end.
        for (std::int64_t f = 0; f < spectrum; ++f) {
            const std::int64_t g = (m - f) & (m - 1);
            const std::int64_t rf = plan.reversed[static_cast<std::size_t>(f)];
            const std::int64_t rg = plan.reversed[static_cast<std::size_t>(g)];
            for (std::int64_t h = 0; h < pairs; ++h) {
                const std::int64_t a = rf * pairs + h, b = rg * pairs + h;
                const std::int64_t to = f * pairs + h;
                const lanes xr = re[a] + re[b];
                const lanes xi = im[a] - im[b];
                const lanes yr = im[a] + im[b];
                const lanes yi = re[b] - re[a];
                pr[to] += xr * yr + xi * yi;
                pi_[to] += xr * yi - xi * yr;
            }
        }
    }

    // The lag sums are the inverse transform of the summed cross spectrum:
    // the real part of the forward transform of its conjugate, over M.
    std::vector<double> sre(um), sim(um);
    for (std::int64_t f = 0; f < m; ++f) {
        const std::int64_t h = f < spectrum ? f : m - f;
        double sr = 0.0, si = 0.0;
        for (std::int64_t w = 0; w < lane_count; ++w) {
            sr += pr[h * pairs + w / 2][w % 2];
            si += pi_[h * pairs + w / 2][w % 2];
        }
        const std::size_t r = static_cast<std::size_t>(plan.reversed[f]);
        sre[r] = sr;
        sim[r] = f < spectrum ? -si : si;
    }
    transform<double, 1>(sre.data(), sim.data(), plan);
    // 4 from the cross spectrum, M from the inverse: a power of two, exact.
    const double scale = 0.25 / static_cast<double>(m);
    for (std::int64_t j = 0; j < count; ++j) {
        const std::int64_t k = first + j;
        out[j] = k <= last ? sre[static_cast<std::size_t>(k)] * scale : 0.0;
    }
    return true;
}

}  // namespace cpp_core
