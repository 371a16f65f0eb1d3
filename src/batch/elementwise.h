#pragma once
// Element-wise loops over strided columns: the bodies of the option ufuncs.
// NumPy hands a loop one pointer and one byte stride per argument; each
// element is computed on its own, so results never depend on how the range
// is split over threads.
#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "batch/option_conventions.h"
#include "batch/thread_pool.h"
#include "implied_vol/black.h"
#include "timeseries/stop_check.h"

namespace cpp_core::batch {

// The arguments of one loop call: a pointer and a byte stride per column, the
// inputs first and the result last. Elements may sit at any byte offset, so
// each is read and written by memcpy.
struct strided_columns {
    char* const* data;
    const std::ptrdiff_t* steps;

    template <class T = double>
    T load(int column, std::ptrdiff_t i) const {
        T v;
        std::memcpy(&v, data[column] + i * steps[column], sizeof v);
        return v;
    }
    void store(int column, std::ptrdiff_t i, double v) const {
        std::memcpy(data[column] + i * steps[column], &v, sizeof v);
    }
};

// Numeric trouble is answered by NaN in the results, so the floating-point
// flags it raised are cleared before the caller reads them: no warnings, and
// the same behaviour whether the work ran on this thread or on others.
struct clear_fp_flags_on_exit {
    ~clear_fp_flags_on_exit() { std::feclearexcept(FE_ALL_EXCEPT); }
};

// The is_call flag of an element: a call unless the flag is zero.
template <class Flag>
bool is_call_flag(const strided_columns& c, int column, std::ptrdiff_t i) {
    return c.load<Flag>(column, i) != 0;
}

// Elements between two polls of stop_requested(): 25-250 us of work.
constexpr std::ptrdiff_t elementwise_poll = 1024;

// Elements of a piece the threads claim one at a time: 0.1-1 ms of work, so
// that a thread which wakes late or shares its core with another process
// ends at most a piece after the others, for one atomic claim a piece.
constexpr std::ptrdiff_t elementwise_piece = 4 * elementwise_poll;

// Kernel::inputs doubles, then (when Flag is not void) the is_call flag as
// Flag, then the double result, for n elements.
template <class Kernel, class Flag>
void elementwise(const strided_columns& c, std::ptrdiff_t n) {
    constexpr int nin = Kernel::inputs;
    constexpr bool flagged = !std::is_void_v<Flag>;
    const clear_fp_flags_on_exit clear;
    const auto piece = [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            if (i % elementwise_poll == 0 && i > begin && stop_requested(elementwise_poll)) return;
            double v[nin];
            for (int k = 0; k < nin; ++k) v[k] = c.load(k, i);
            bool is_call = true;
            if constexpr (flagged) is_call = is_call_flag<Flag>(c, nin, i);
            c.store(nin + flagged, i, Kernel::eval(v, is_call));
        }
    };
    parallel_for_claimed(n, Kernel::min_items_per_thread,
                         std::max(Kernel::min_items_per_thread, elementwise_piece), piece);
}

// Each kernel's elements per thread: a piece of about 50 us, well above the
// few microseconds of handing it to a pooled worker. One element costs about
// 250 ns (implied volatility), 55 ns (price), 25 ns (vega), 75 ns (SABR).
// The Black kernels take the discount factor as their last double input.
struct implied_volatility_kernel {
    static constexpr int inputs = 5;  // price, forward, strike, expiry, discount
    static constexpr std::ptrdiff_t min_items_per_thread = 256;
    static double eval(const double* v, bool is_call) {
        return option_discounted_implied_volatility(v[0], v[1], v[2], v[3], v[4], is_call);
    }
};
struct black_price_kernel {
    static constexpr int inputs = 5;  // forward, strike, expiry, vol, discount
    static constexpr std::ptrdiff_t min_items_per_thread = 1024;
    static double eval(const double* v, bool is_call) {
        return option_black_price(v[0], v[1], v[2], v[3], is_call, v[4]);
    }
};
struct black_vega_kernel {
    static constexpr int inputs = 5;  // forward, strike, expiry, vol, discount
    static constexpr std::ptrdiff_t min_items_per_thread = 2048;
    static double eval(const double* v, bool) {
        return discounted(black_vega(v[0], v[1], v[2], v[3]), v[4]);
    }
};
// The Greeks: one exponential and at most one erfc each, about vega's cost.
struct black_delta_kernel {
    static constexpr int inputs = 5;  // forward, strike, expiry, vol, discount
    static constexpr std::ptrdiff_t min_items_per_thread = 1024;
    static double eval(const double* v, bool is_call) {
        return discounted(black_delta(v[0], v[1], v[2], v[3], is_call), v[4]);
    }
};
// Gamma, theta, vanna and volga are the same for a call and a put (their
// difference, discount (F - K), is linear in F and free of T and vol).
template <double (*Greek)(double, double, double, double)>
struct black_greek_kernel {
    static constexpr int inputs = 5;  // forward, strike, expiry, vol, discount
    static constexpr std::ptrdiff_t min_items_per_thread = 2048;
    static double eval(const double* v, bool) {
        return discounted(Greek(v[0], v[1], v[2], v[3]), v[4]);
    }
};
using black_gamma_kernel = black_greek_kernel<&black_gamma>;
using black_theta_kernel = black_greek_kernel<&black_theta>;
using black_vanna_kernel = black_greek_kernel<&black_vanna>;
using black_volga_kernel = black_greek_kernel<&black_volga>;
struct sabr_vol_kernel {
    static constexpr int inputs = 7;  // forward, strike, expiry, alpha, beta, rho, nu
    static constexpr std::ptrdiff_t min_items_per_thread = 512;
    static double eval(const double* v, bool) {
        return option_sabr_vol(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }
};

}  // namespace cpp_core::batch
