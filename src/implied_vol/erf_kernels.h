#pragma once
// The engine's own complementary error function erfc(x) and its scaled form
// erfcx(x) = exp(x^2) erfc(x), on W. J. Cody's rational Chebyshev
// approximations in three argument ranges. Every normal tail probability of
// the implied-volatility engine comes from here; no platform erfc is used.
//
// Source: Cody (1969), Math. Comp. 23, rational Chebyshev approximations for
// |x| <= 0.46875, 0.46875 < |x| <= 4 and |x| > 4. Accuracy checked against
// mpmath: within 8 ulp up to |x| = 4; beyond, erfc and the erfcx of negative
// arguments carry the rounding of x^2 and stay within (8 + 2 x^2) ulp.
//
// The kernels run several times per implied-volatility solve, so they live in
// this header, inline: one exponential at most per call, no other
// transcendental function.
#include <array>
#include <cmath>
#include <cstdint>

#include "implied_vol/constants.h"
#include "implied_vol/horner.h"

namespace cpp_core {

namespace erf_detail {

// Coefficient tables, highest power first (the Horner order).
// erf(x)/x = P(x^2)/Q(x^2), |x| <= 0.46875.
// clang-format off: coefficient tables, laid out by hand
inline constexpr std::array small_p{0.18577770618460315, 3.1611237438705655,
                                    113.86415415105016, 377.485237685302, 3209.3775891384694};
inline constexpr std::array small_q{1.0, 23.601290952344122, 244.02463793444417,
                                    1282.6165260773723, 2844.236833439171};
// erfcx(a) = N(a)/D(a), 0.46875 < a <= 4.
inline constexpr std::array mid_n{2.1531153547440383e-08, 0.5641884969886701, 8.883149794388377,
                                  66.11919063714163,      298.6351381974001,  881.952221241769,
                                  1712.0476126340707,     2051.0783778260716, 1230.3393547979972};
inline constexpr std::array mid_d{1.0,                15.744926110709835, 117.6939508913125,
                                  537.1811018620099,  1621.3895745666903, 3290.7992357334597,
                                  4362.619090143247,  3439.3676741437216, 1230.3393548037495};
// a > 4: erfcx(a) a = 1/sqrt(pi) - y N(y)/D(y), y = 1/a^2.
inline constexpr std::array tail_n{0.016315387137302097, 0.30532663496123236,
                                   0.36034489994980445,  0.12578172611122926,
                                   0.016083785148742275, 0.0006587491615298378};
inline constexpr std::array tail_d{1.0,                2.568520192289822,
                                   1.8729528499234604, 0.5279051029514285,
                                   0.06051834131244132, 0.0023352049762686918};
// clang-format on

inline constexpr double small_bound = 0.46875;                // |x| at or below: the erf ratio
inline constexpr double mid_bound = 4.0;                      // |x| at or below: the middle ratio
inline constexpr double erfc_zero_from = 26.543;              // erfc underflows to 0 from here on
inline constexpr double erfcx_max_below = -26.6287357137514;  // erfcx overflows below

// erfc(a) exp(a^2) for a > 0.46875.
inline double scaled_tail(double a);

}  // namespace erf_detail

// Integer part of x, rounded toward zero. Integers (including every magnitude
// beyond the signed 64-bit range) and NaN come back unchanged, so -0.0 stays
// -0.0 and the sign of a zero result follows x.
inline double truncate_toward_zero(double x) {
    const double a = x > 0.0 ? x : -x;  // NaN stays NaN and fails the next test
    if (!(a < 9223372036854775808.0)) return x;
    const double t = static_cast<double>(static_cast<std::int64_t>(a));
    if (t == a) return x;
    return x > 0.0 ? t : -t;
}

// erf(x)/x = P(x^2)/Q(x^2) for |x| <= 0.46875, taken at b = x^2.
inline double erf_small_ratio(double b) {
    return horner(erf_detail::small_p, b) / horner(erf_detail::small_q, b);
}

// erfc(a) exp(a^2) for 0.46875 < a <= 4.
inline double erfc_mid_ratio(double a) {
    return horner(erf_detail::mid_n, a) / horner(erf_detail::mid_d, a);
}

// The correction term of the asymptotic series of erfc(a) a exp(a^2), at
// y = 1/a^2 for a > 4. The numerator has no constant term: its Horner chain is
// multiplied by y once more before the division.
inline double erfc_tail_ratio(double y) {
    return (y * horner(erf_detail::tail_n, y)) / horner(erf_detail::tail_d, y);
}

inline double erf_detail::scaled_tail(double a) {
    if (a <= mid_bound) return erfc_mid_ratio(a);
    return (inv_sqrt_pi - erfc_tail_ratio(1.0 / (a * a))) / a;
}

// erfc(x), in [0, 2].
inline double erfc_kernel(double x) {
    using namespace erf_detail;
    const double a = x < 0.0 ? -x : x;
    if (!(a > small_bound)) return 1.0 - erf_small_ratio(a * a) * x;
    double c = 0.0;
    if (a < erfc_zero_from) {
        const double r = scaled_tail(a);
        // exp(-a^2) with a split at a multiple w of 1/16: w^2 is exact, so the
        // rounding of a^2 does not reach the exponent.
        const double z = truncate_toward_zero(a * 16.0);
        const double w = z * 0.0625;
        c = std::exp(z * z * (-0.00390625) - (a - w) * (w + a)) * r;
    }
    return x >= 0.0 ? c : 2.0 - c;
}

// exp(x^2) erfc(x), positive, capped at DBL_MAX where the true value overflows.
inline double erfcx_kernel(double x) {
    using namespace erf_detail;
    const double a = x < 0.0 ? -x : x;
    if (!(a > small_bound)) {
        const double b = a * a;
        return (1.0 - erf_small_ratio(b) * x) * std::exp(b);
    }
    if (!(x >= erfcx_max_below)) return dbl_max;
    const double r = scaled_tail(a);
    if (x >= 0.0) return r;
    // erfcx(x) = 2 exp(x^2) - erfcx(|x|), with x^2 split as in erfc_kernel.
    const double z = truncate_toward_zero(x * 16.0);
    const double w = z * 0.0625;
    const double e = std::exp((x - w) * (w + x) + z * z * 0.00390625);
    return e + e - r;
}

}  // namespace cpp_core
