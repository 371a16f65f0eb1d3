#pragma once
// The sweeps behind the KPSS lag sums, as templates. Included by one source
// file per instruction set, after that file has chosen its target, so each
// copy is compiled for its own instructions only; the unnamed namespace keeps
// the copies apart.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "timeseries/kpss_kernels.h"

namespace cpp_core::kpss_detail {
namespace {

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
// Lane m of accumulator v carries the lag full - (lanes·v + m), where
// full = first + block - 1; at step i it adds e[i - full + lanes·v + m]·e[i].
// The accumulators run skewed in time: at time t accumulator v takes step
// i = t - lanes·v, so all of them read the same run e[t - full ..] (one vector
// load, not one per accumulator, and most of those would straddle a cache
// line) and each multiplies it by its own e[t - lanes·v]. Every lane still
// adds its terms in increasing i, after the scalar ramp of the steps at which
// some of its accumulator's lanes have no term yet.
// fill(j) makes e[j]; each j < n is asked for once, in order and well before
// it is read, so the first sweep can run in the same pass as the detrending
// and hide its latency-bound chains.
template <class Lanes, int accumulators, class Fill>
[[gnu::always_inline]] inline void sweep_lags(const double* e, std::int64_t n, std::int64_t first,
                                              double* out, Fill& fill) {
    constexpr int width = sizeof(Lanes) / sizeof(double);
    constexpr int block = width * accumulators;
    const std::int64_t full = first + block - 1;  // accumulator 0's first vector step
    for (std::int64_t j = 0, end = std::min(full + fill_ahead, n); j < end; ++j) fill(j);

    // Ramp: lane M = lanes·v + m has its first term at i = full - M and its
    // first vector step at full - lanes·v.
    double ramp[block] = {};
    for (int v = 0; v < accumulators; ++v)
        for (int m = 0; m < width; ++m) {
            const int lane = width * v + m;
            const std::int64_t end = std::min<std::int64_t>(full - width * v, n);
            for (std::int64_t i = full - lane; i < end; ++i)
                ramp[lane] += e[i - full + lane] * e[i];
        }

    Lanes acc[accumulators];
    std::memcpy(acc, ramp, sizeof acc);
    std::int64_t t = full;
    for (; t < n; ++t) {
        if (t + fill_ahead < n) fill(t + fill_ahead);
        Lanes run;
        std::memcpy(&run, e + (t - full), sizeof run);
        for (int v = 0; v < accumulators; ++v) acc[v] += run * e[t - width * v];
    }
    // The later accumulators' last steps, each while its step is below n.
    for (const std::int64_t end = n - 1 + width * (accumulators - 1); t <= end; ++t) {
        Lanes run;
        std::memcpy(&run, e + (t - full), sizeof run);
        for (int v = 0; v < accumulators; ++v)
            if (t - width * v < n) acc[v] += run * e[t - width * v];
    }
    std::memcpy(ramp, acc, sizeof acc);
    for (int m = 0; m < block; ++m) out[block - 1 - m] = ramp[m];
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

// One sweep: `accumulators` registers of Lanes.
template <class Lanes, int accumulators>
struct sweep_shape {
    static constexpr std::int64_t lags = sizeof(Lanes) / sizeof(double) * accumulators;
};

// The sweeps of one instruction set, one shape per size from size 0 on; each
// shape must carry lags_of_size(its size) lags. run(size, ...) makes the sweep
// of that size and hands the fill back: a fill reached through a reference
// keeps its running sums in memory, and every step then waits on store
// forwarding.
template <class... Shapes>
struct sweep_set {
    static constexpr int widest_size = static_cast<int>(sizeof...(Shapes)) - 1;

    static constexpr bool shapes_match_sizes() {
        int size = 0;
        return ((Shapes::lags == lags_of_size(size++)) && ...);
    }
    static_assert(shapes_match_sizes(), "a sweep shape does not carry its size's lags");

    template <class Lanes, int accumulators, class Fill>
    static void run_shape(sweep_shape<Lanes, accumulators>, const double* e, std::int64_t n,
                          std::int64_t first, double* out, Fill& fill) {
        sweep_lags<Lanes, accumulators>(e, n, first, out, fill);
    }

    template <class Fill>
    static Fill run(int size, const double* e, std::int64_t n, std::int64_t first, double* out,
                    Fill fill) {
        int s = 0;
        ((s++ == size ? run_shape(Shapes{}, e, n, first, out, fill) : void()), ...);
        return fill;
    }
};

template <class Sweeps, class Residual>
double fill_and_sweep(int size, std::int64_t n, const Residual& residual, double* e, double* out) {
    return Sweeps::run(size, e, n, 0, out, residual_fill<Residual>{residual, e}).partial_squares;
}

template <class Sweeps>
void sweep_only(int size, const double* e, std::int64_t n, std::int64_t first, double* out) {
    Sweeps::run(size, e, n, first, out, no_fill{});
}

// The kernel table of a sweep_set.
template <class Sweeps>
constexpr kernels kernels_of() {
    return {&fill_and_sweep<Sweeps, demeaned>, &fill_and_sweep<Sweeps, detrended>,
            &fill_and_sweep<Sweeps, as_given>, &sweep_only<Sweeps>, Sweeps::widest_size};
}

}  // namespace
}  // namespace cpp_core::kpss_detail
