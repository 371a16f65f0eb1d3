#include "timeseries/kpss.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "timeseries/simd_level.h"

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
using lanes8 = double __attribute__((vector_size(64)));

// The fill of a sweep over residuals that already exist.
struct no_fill {
    void operator()(std::int64_t) const {}
};

// How far the residuals run ahead of a sweep that makes them as it goes: far
// enough that a step's vector loads never wait on scalar stores in flight.
constexpr std::int64_t fill_ahead = 64;

// Sums for the lags first .. first + block - 1, block = lanes x accumulators.
// Lane m carries the lag first + block - 1 - m, so at step i the lanes read
// the contiguous run e[i - full + m] (full = first + block - 1) and need no
// shuffle. fill(j) makes e[j]; each j < n is asked for once, in order and
// well before it is read, so the first sweep can run in the same pass as the
// detrending and hide its latency-bound chains.
template <class Lanes, int accumulators, class Fill>
[[gnu::always_inline]] inline void sweep_lags(const double* e, std::int64_t n, std::int64_t first,
                                              double* out, Fill& fill) {
    constexpr int width = sizeof(Lanes) / sizeof(double);
    constexpr int block = width * accumulators;
    const std::int64_t full = first + block - 1;  // from here on every lane is active
    for (std::int64_t j = 0, end = std::min(full + fill_ahead, n); j < end; ++j) fill(j);

    double ramp[block] = {};
    // Ramp: at step i only the lags k <= i have a term, the lanes m >= full - i.
    for (std::int64_t i = first, end = std::min(full, n); i < end; ++i)
        for (std::int64_t m = full - i; m < block; ++m) ramp[m] += e[i - full + m] * e[i];

    Lanes acc[accumulators];
    std::memcpy(acc, ramp, sizeof acc);
    for (std::int64_t i = full; i < n; ++i) {
        if (i + fill_ahead < n) fill(i + fill_ahead);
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

// Sweeps of 8, 16 or 32 lags (size 0, 1, 2) by instruction set. A step costs
// about the same per vector multiply and add whatever the width, so wider
// registers carry more lags for the same time; two to eight accumulators keep
// enough independent adds in flight to hide their latency.
//
// The fill travels by value and comes back as the result: a fill reached
// through a reference keeps its running sums in memory, and every step then
// waits on store forwarding.
template <class Fill>
Fill sweep_sse2(int size, const double* e, std::int64_t n, std::int64_t first, double* out,
                Fill fill) {
    if (size == 0) sweep_lags<lanes2, 4>(e, n, first, out, fill);
    else sweep_lags<lanes2, 8>(e, n, first, out, fill);
    return fill;
}

template <class Fill>
[[gnu::target("avx2")]] Fill sweep_avx2(int size, const double* e, std::int64_t n,
                                        std::int64_t first, double* out, Fill fill) {
    if (size == 0) sweep_lags<lanes4, 2>(e, n, first, out, fill);
    else if (size == 1) sweep_lags<lanes4, 4>(e, n, first, out, fill);
    else sweep_lags<lanes4, 8>(e, n, first, out, fill);
    return fill;
}

template <class Fill>
[[gnu::target("avx512f")]] Fill sweep_avx512(int size, const double* e, std::int64_t n,
                                             std::int64_t first, double* out, Fill fill) {
    if (size == 0) sweep_lags<lanes4, 2>(e, n, first, out, fill);
    else if (size == 1) sweep_lags<lanes4, 4>(e, n, first, out, fill);
    else sweep_lags<lanes8, 4>(e, n, first, out, fill);
    return fill;
}

// The widest sweep of each instruction set (levels of lag_kernel_level):
// SSE2 has registers for 16 lags, AVX2 and AVX-512 go to 32. Wider blocks
// gain nothing measurable: their loads, unaligned at most steps, bind first.
constexpr int widest_size[] = {1, 2, 2};
constexpr std::int64_t max_block = 32;

template <class Fill>
Fill sweep(int level, int size, const double* e, std::int64_t n, std::int64_t first, double* out,
           Fill fill) {
    if (level == 2) return sweep_avx512(size, e, n, first, out, fill);
    if (level == 1) return sweep_avx2(size, e, n, first, out, fill);
    return sweep_sse2(size, e, n, first, out, fill);
}

// The narrowest sweep that covers `lags`, else the widest: unused lanes would
// be wasted work.
int sweep_size(int level, std::int64_t lags) {
    int size = 0;
    while (size < widest_size[level] && (std::int64_t{8} << size) < lags) ++size;
    return size;
}

// Makes the residuals: e[i] = residual(i), with the running partial sums
// S[i] = e[0] + ... + e[i] (never stored) and S[0]^2 + ... + S[n-1]^2. The
// residual rule is held by value, with its parameters captured by value: read
// through a reference they would be reloaded at every step, since the stores
// into e might alias them.
template <class Residual>
struct residual_fill {
    Residual residual;
    double* e;
    double partial = 0.0;
    double partial_squares = 0.0;

    void operator()(std::int64_t i) {
        const double r = residual(i);
        e[i] = r;
        partial += r;
        partial_squares += partial * partial;
    }
};

// Residuals into e and the sums for the lags 0 .. 8 << size - 1 into out, in
// one pass; returns S[0]^2 + ... + S[n-1]^2.
template <class Residual>
double fill_and_sweep(int level, int size, std::int64_t n, const Residual& residual, double* e,
                      double* out) {
    return sweep(level, size, e, n, 0, out, residual_fill<Residual>{residual, e}).partial_squares;
}

double detrend(const strided_view& y, std::int64_t n, const std::string& regression, int level,
               int size, double* e, double* out) {
    const double dn = static_cast<double>(n);
    if (regression == "c") {
        double sum = 0.0;
        for (std::int64_t i = 0; i < n; ++i) sum += y[i];
        const double mean = sum / dn;
        return fill_and_sweep(level, size, n, [y, mean](std::int64_t i) { return y[i] - mean; },
                              e, out);
    }
    if (regression == "ct") {
        // Least-squares line through (t, y) with t = 1 .. n, in closed form.
        double st = 0.0, sy = 0.0, sty = 0.0, stt = 0.0;
        // t = i + 1 counted in doubles, exact far beyond 2^31, which spares a
        // conversion whose false dependency would chain the steps.
        double t = 0.0;
        for (std::int64_t i = 0; i < n; ++i) {
            t += 1.0;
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
        return fill_and_sweep(
            level, size, n,
            [y, beta, alpha](std::int64_t i) {
                return y[i] - (static_cast<double>(i + 1) * beta + alpha);
            },
            e, out);
    }
    return fill_and_sweep(level, size, n, [y](std::int64_t i) { return y[i]; }, e, out);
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

int lag_kernel_level() { return static_cast<int>(widest_simd_level()); }

void lag_product_sums(const double* e, std::int64_t n, std::int64_t first, std::int64_t count,
                      double* out, int level) {
    double sums[max_block];
    for (std::int64_t done = 0; done < count;) {
        const int size = sweep_size(level, count - done);
        sweep(level, size, e, n, first + done, sums, no_fill{});
        const std::int64_t used = std::min(std::int64_t{8} << size, count - done);
        std::copy_n(sums, used, out + done);
        done += used;
    }
}

std::map<std::string, double> fast_kpss(const strided_view& y, const std::string& regression,
                                        const std::string& nlags) {
    return fast_kpss_with_kernels(y, regression, nlags, lag_kernel_level());
}

std::map<std::string, double> fast_kpss_with_kernels(const strided_view& y,
                                                     const std::string& regression,
                                                     const std::string& nlags, int level) {
    const std::int32_t n = length_as_int32(y);
    const double dn = static_cast<double>(n);
    // Allocated before any work, so that a series too large to hold fails at
    // once; every element is written before it is read.
    const std::unique_ptr<double[]> e(new double[static_cast<std::size_t>(n)]);

    // "auto" and "legacy", and any text that is not a count, take the rule.
    const std::optional<std::int32_t> given =
        (nlags == "auto" || nlags == "legacy") ? std::nullopt : parse_lag_count(nlags);
    const std::int32_t lags = given ? *given : kpss_automatic_lags(n);
    // Lags from n on have no products and add nothing to the long-run
    // variance, so the sums stop at n - 1 and a lag count near 2^31 ends at
    // once. The Bartlett weights still use the full count.
    const std::int64_t last = std::max<std::int64_t>(0, std::min<std::int64_t>(lags, n - 1));

    // The first lags (lag 0 being the sum of squares) are summed in the same
    // pass that makes the residuals; the rest in sweeps of their own.
    const int head_size = sweep_size(level, last + 1);
    const std::int64_t head = std::min(std::int64_t{8} << head_size, last + 1);
    double sums[max_block];
    const double partial_sum_squares = detrend(y, n, regression, level, head_size, e.get(), sums);
    // n^2 as an exact integer: n can reach 2^31 - 1.
    const double eta = partial_sum_squares /
                       static_cast<double>(static_cast<std::int64_t>(n) * n);

    // Bartlett long-run variance, each autocovariance divided by n.
    const double weight_scale = static_cast<double>(lags) + 1.0;
    double lambda = sums[0] / dn;
    // Adds the lags first .. first + count - 1 in increasing order.
    const auto add_lags = [&](const double* lag_sums, std::int64_t first, std::int64_t count) {
        for (std::int64_t j = 0; j < count; ++j) {
            const double gamma = lag_sums[j] / dn;
            const double w = 1.0 - static_cast<double>(first + j) / weight_scale;
            lambda = lambda + (w + w) * gamma;
        }
    };
    add_lags(sums + 1, 1, head - 1);
    for (std::int64_t first = head; first <= last; first += max_block) {
        const std::int64_t count = std::min(max_block, last - first + 1);
        lag_product_sums(e.get(), n, first, count, sums, level);
        add_lags(sums, first, count);
    }

    const double stat = eta / lambda;
    return {{"kpss_stat", stat},
            {"lags", static_cast<double>(lags)},
            {"p_value", kpss_p_value(stat, regression)}};
}

}  // namespace cpp_core
