#include "timeseries/kpss.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace cpp_core {

namespace {

constexpr double trend_denominator_floor = 1e-9;  // |n*sum(t^2) - sum(t)^2| below this

// One row of a p-value table: a statistic above `critical` maps to `p_value`.
struct critical_row {
    double critical;
    double p_value;
};

// Kwiatkowski et al. (1992), Table 1: the 1%, 5% and 10% points, largest first.
constexpr critical_row level_table[] = {{0.739, 0.01}, {0.463, 0.05}, {0.347, 0.1}};
constexpr critical_row trend_table[] = {{0.216, 0.01}, {0.146, 0.05}, {0.119, 0.1}};
constexpr double p_value_above_table = 0.2;  // any p-value above 0.1, and NaN
constexpr double p_value_untabulated = 0.1;  // no deterministic terms

double look_up(const critical_row (&table)[3], double stat) {
    for (const critical_row& row : table)
        if (stat > row.critical) return row.p_value;
    return p_value_above_table;
}

// Lags summed per sweep over the residuals. Each lag is its own in-order
// chain, so speed comes from running many chains side by side, one per SIMD
// lane, and one sweep reads every residual once for all of them. The lanes
// only multiply and add, so every kernel below gives the same bits; they are
// spelled out as vector types because the compiler, left to itself,
// vectorises across i instead and spills the accumulators.
using lanes2 = double __attribute__((vector_size(16)));
using lanes4 = double __attribute__((vector_size(32)));

// Sums for the lags first .. first + block - 1, block = lanes x accumulators.
// Lane m carries the lag first + block - 1 - m, so at step i the lanes read
// the contiguous run e[i - full + m] (full = first + block - 1) and need no
// shuffle.
template <class Lanes, int accumulators>
[[gnu::always_inline]] inline void sweep_lags(const double* e, std::int64_t n, std::int64_t first,
                                              double* out) {
    constexpr int width = sizeof(Lanes) / sizeof(double);
    constexpr int block = width * accumulators;
    double ramp[block] = {};
    const std::int64_t full = first + block - 1;  // from here on every lane is active
    // Ramp: at step i only the lags k <= i have a term, the lanes m >= full - i.
    for (std::int64_t i = first, end = std::min(full, n); i < end; ++i)
        for (std::int64_t m = full - i; m < block; ++m) ramp[m] += e[i - full + m] * e[i];

    Lanes acc[accumulators];
    std::memcpy(acc, ramp, sizeof acc);
    for (std::int64_t i = full; i < n; ++i) {
        const double ei = e[i];
        const double* run = e + (i - full);
        for (int v = 0; v < accumulators; ++v) {
            Lanes r;
            std::memcpy(&r, run + width * v, sizeof r);
            acc[v] += r * ei;
        }
    }
    std::memcpy(ramp, acc, sizeof acc);
    for (int m = 0; m < block; ++m) out[block - 1 - m] = ramp[m];
}

using sweep_kernel = void (*)(const double*, std::int64_t, std::int64_t, double*);

// Kernels for blocks of 8, 16 and 32 lags. A step costs about the same per
// vector multiply and add whatever the width, so wider registers carry more
// lags for the same time; four to eight accumulators keep enough independent
// adds in flight to hide their latency.
void sweep_8_sse2(const double* e, std::int64_t n, std::int64_t first, double* out) {
    sweep_lags<lanes2, 4>(e, n, first, out);
}
void sweep_16_sse2(const double* e, std::int64_t n, std::int64_t first, double* out) {
    sweep_lags<lanes2, 8>(e, n, first, out);
}
[[gnu::target("avx2")]] void sweep_8_avx2(const double* e, std::int64_t n, std::int64_t first,
                                          double* out) {
    sweep_lags<lanes4, 2>(e, n, first, out);
}
[[gnu::target("avx2")]] void sweep_16_avx2(const double* e, std::int64_t n, std::int64_t first,
                                           double* out) {
    sweep_lags<lanes4, 4>(e, n, first, out);
}
[[gnu::target("avx2")]] void sweep_32_avx2(const double* e, std::int64_t n, std::int64_t first,
                                           double* out) {
    sweep_lags<lanes4, 8>(e, n, first, out);
}

// By instruction set (the levels of lag_kernel_level), the kernels for blocks
// of 8, 16 and 32 lags; null where the registers run out. AVX-512 is left
// out: its 64-byte loads, unaligned at seven steps in eight, gain little over
// AVX2 here.
constexpr int block_sizes = 3;
constexpr sweep_kernel sweep_kernels[2][block_sizes] = {
    {sweep_8_sse2, sweep_16_sse2, nullptr},
    {sweep_8_avx2, sweep_16_avx2, sweep_32_avx2},
};

// Detrended residuals into e, returning S[0]^2 + ... + S[n-1]^2 for the
// partial sums S[i] = e[0] + ... + e[i], which are never stored. The sum of
// squared residuals comes from the lag sweep as lag 0 instead of a second
// reduction here, which the compiler pairs with this one in a vector kept on
// the stack, making every step wait on store forwarding.
template <class Residual>
double fill_residuals(std::int64_t n, Residual residual, double* e) {
    double partial = 0.0;
    double partial_squares = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double r = residual(i);
        e[i] = r;
        partial += r;
        partial_squares += partial * partial;
    }
    return partial_squares;
}

double detrend(const strided_view& y, std::int64_t n, const std::string& regression, double* e) {
    const double dn = static_cast<double>(n);
    if (regression == "c") {
        double sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i) sum += y[i];
        const double mean = sum / dn;
        return fill_residuals(n, [&](std::int64_t i) { return y[i] - mean; }, e);
    }
    if (regression == "ct") {
        // Least-squares line through (t, y) with t = 1 .. n, in closed form.
        double st = 0.0, sy = 0.0, sty = 0.0, stt = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i + 1);
            const double yi = y[i];
            st += t;
            sy += yi;
            sty += t * yi;
            stt += t * t;
        }
        double delta = dn * stt - st * st;
        // Zero for a single point: any fit through it leaves residual 0.
        if (std::fabs(delta) < trend_denominator_floor) delta = trend_denominator_floor;
        const double beta = (dn * sty - sy * st) / delta;
        const double alpha = (sy - beta * st) / dn;
        return fill_residuals(
            n, [&](std::int64_t i) { return y[i] - (static_cast<double>(i + 1) * beta + alpha); },
            e);
    }
    return fill_residuals(n, [&](std::int64_t i) { return y[i]; }, e);
}

}  // namespace

std::int32_t kpss_automatic_lags(std::int32_t n) {
    return static_cast<std::int32_t>(std::ceil(std::pow(n / 100.0, 0.25) * 12.0));
}

std::optional<std::int32_t> parse_lag_count(const std::string& text) {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    // White space of the C locale, as strtol skips it.
    while (pos < size && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == size || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    // The magnitude saturates just past the int32 range, so any run of digits
    // is read without overflow and still found out of range.
    constexpr std::int64_t past_range = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (; pos < size && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        magnitude = std::min(past_range, magnitude * 10 + (text[pos] - '0'));
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

double kpss_p_value(double stat, const std::string& regression) {
    if (regression == "c") return look_up(level_table, stat);
    if (regression == "ct") return look_up(trend_table, stat);
    return p_value_untabulated;
}

int lag_kernel_level() { return __builtin_cpu_supports("avx2") ? 1 : 0; }

void lag_product_sums(const double* e, std::int64_t n, std::int64_t first, std::int64_t count,
                      double* out, int level) {
    const sweep_kernel* kernels = sweep_kernels[level];
    double sums[std::int64_t{8} << (block_sizes - 1)];
    for (std::int64_t done = 0; done < count;) {
        // The narrowest block that covers the lags left, else the widest:
        // unused lanes would be wasted work.
        const std::int64_t left = count - done;
        int size = 0;  // index of 8, 16, 32
        while (size + 1 < block_sizes && kernels[size + 1] != nullptr &&
               (std::int64_t{8} << size) < left)
            ++size;
        const std::int64_t block = std::int64_t{8} << size;
        kernels[size](e, n, first + done, sums);
        const std::int64_t used = std::min(block, left);
        std::copy_n(sums, used, out + done);
        done += used;
    }
}

std::map<std::string, double> fast_kpss(const strided_view& y, const std::string& regression,
                                        const std::string& nlags) {
    const std::int32_t n = length_as_int32(y);
    const double dn = static_cast<double>(n);
    // Allocated before any work, so that a series too large to hold fails at
    // once; every element is written before it is read.
    const std::unique_ptr<double[]> e(new double[static_cast<std::size_t>(n)]);

    const double partial_sum_squares = detrend(y, n, regression, e.get());
    // n^2 as an exact integer: n can reach 2^31 - 1.
    const double eta = partial_sum_squares /
                       static_cast<double>(static_cast<std::int64_t>(n) * n);

    std::int32_t lags;
    if (nlags == "auto" || nlags == "legacy") {
        lags = kpss_automatic_lags(n);
    } else {
        lags = parse_lag_count(nlags).value_or(kpss_automatic_lags(n));
    }

    // Bartlett long-run variance, each autocovariance divided by n; lag 0 is
    // the plain variance. Lags from n on have no products and add nothing, so
    // the sweep stops at n - 1 and a lag count near 2^31 ends at once. The
    // weights still use the full count.
    const std::int64_t last = std::max<std::int64_t>(0, std::min<std::int64_t>(lags, n - 1));
    const double weight_scale = static_cast<double>(lags) + 1.0;
    const int level = lag_kernel_level();
    constexpr std::int64_t chunk = 64;  // lags summed before they are folded into lambda
    double lambda = 0.0;
    double sums[chunk];
    for (std::int64_t first = 0; first <= last; first += chunk) {
        const std::int64_t count = std::min(chunk, last - first + 1);
        lag_product_sums(e.get(), n, first, count, sums, level);
        for (std::int64_t j = 0; j < count; ++j) {
            const std::int64_t k = first + j;
            const double gamma = sums[j] / dn;
            if (k == 0) {
                lambda = gamma;
            } else {
                const double w = 1.0 - static_cast<double>(k) / weight_scale;
                lambda = lambda + (w + w) * gamma;
            }
        }
    }
    const double stat = eta / lambda;
    return {{"kpss_stat", stat},
            {"lags", static_cast<double>(lags)},
            {"p_value", kpss_p_value(stat, regression)}};
}

}  // namespace cpp_core
