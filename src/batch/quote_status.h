#pragma once
// Screening of option quotes before they reach an implied-volatility solve:
// each quote gets one code that says whether a volatility can exist for it
// and, if not, why. Discounted prices: intrinsic value and the bound scale
// with the discount factor.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "batch/elementwise.h"

namespace cpp_core::batch {

// The codes of cpp_core.QuoteStatus; the Python enum lists the same values.
enum class quote_status : std::int8_t {
    ok = 0,               // strictly between intrinsic value and the bound: a volatility exists
    at_intrinsic = 1,     // intrinsic value (a zero price out of the money included): volatility 0
    below_intrinsic = 2,  // below intrinsic value: no volatility
    above_bound = 3,      // at or above the bound (intrinsic value itself at expiry 0)
    not_finite = 4,       // an input is NaN or infinite
    invalid_input = 5,    // forward or strike <= 0, expiry < 0, discount outside (0, 1.5]
};

// A quote matches intrinsic value or the bound within four units in the last
// place of that value: both are one or two roundings away from the exact
// D (F - K) and D F (or D K), so a price computed from them lands this close.
constexpr double quote_ulps = 4.0 * DBL_EPSILON;

// The largest discount factor a quote may carry: above 1 for negative rates,
// but not so far that a percentage or a price was passed by mistake.
constexpr double largest_discount = 1.5;

inline quote_status screen_quote(double price, double F, double K, double T, double D,
                                 bool is_call) {
    if (!std::isfinite(price) || !std::isfinite(F) || !std::isfinite(K) || !std::isfinite(T) ||
        !std::isfinite(D))
        return quote_status::not_finite;
    if (!(F > 0.0) || !(K > 0.0) || T < 0.0 || !(D > 0.0) || D > largest_discount)
        return quote_status::invalid_input;
    // F - K is exact within a factor 2 of the money (Sterbenz) and rounded
    // once beyond, so the intrinsic value is within an ulp of D max(F - K, 0).
    const double intrinsic = D * (is_call ? std::fmax(F - K, 0.0) : std::fmax(K - F, 0.0));
    if (std::fabs(price - intrinsic) <= quote_ulps * intrinsic) return quote_status::at_intrinsic;
    if (price < intrinsic) return quote_status::below_intrinsic;
    // At expiry only intrinsic value is a price; before it, every price up to
    // the bound (the forward for a call, the strike for a put) has a volatility.
    const double bound = T == 0.0 ? intrinsic : D * (is_call ? F : K);
    if (price >= bound - quote_ulps * bound) return quote_status::above_bound;
    return quote_status::ok;
}

// The loop behind the ufunc: price, forward, strike, expiry, discount as
// doubles, the is_call flag as Flag, the code as a signed byte.
template <class Flag>
void quote_status_loop(const strided_columns& c, std::ptrdiff_t n) {
    constexpr std::ptrdiff_t min_items_per_thread = 4096;  // some 10 ns an element
    // a code answers every overflow of an extreme quote: no warning from its flag
    const clear_fp_flags_on_exit clear;
    parallel_for(n, min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            if (i % elementwise_poll == 0 && i > begin && stop_requested(elementwise_poll)) return;
            const auto code = static_cast<std::int8_t>(
                screen_quote(c.load(0, i), c.load(1, i), c.load(2, i), c.load(3, i), c.load(4, i),
                             is_call_flag<Flag>(c, 5, i)));
            std::memcpy(c.data[6] + i * c.steps[6], &code, sizeof code);
        }
    });
}

}  // namespace cpp_core::batch
