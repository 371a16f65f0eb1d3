#pragma once
// exp, log and erfc over the lanes of a GCC vector of doubles, without a
// branch per lane (erfc skips a range no lane needs), for the block loops of
// the Black Greeks (black_greek_lanes.h). Included by one source file per
// instruction set after its target pragma (the scheme of
// timeseries/simd_level.h), inside an unnamed namespace, so each copy is
// compiled for its own instructions only. Every lane runs the same IEEE
// additions, multiplications, divisions and integer operations in the same
// order, never fused, so every instruction set gives the bits of the
// two-lane baseline.
//
// Accuracy, checked against mpmath on dense grids by tests/test_black_greek_kernels.py:
//   lane_exp(x): within 1 ulp where the result is normal, within 1 ulp of the
//     smallest subnormal below that; 0 from x < -745.2, inf above 709.79.
//   lane_log(y): within 1 ulp for normal positive y (what the Greeks pass:
//     F/K between 2^-1000 and 2^1000; other input is not handled).
//   lane_erfc(x): W. J. Cody's rational approximations of erf_kernels.h lane
//     by lane, the same operations as erfc_kernel but for its exponential,
//     and the same accuracy: within 12 ulp up to |x| = 4 and (12 + 2 x^2)
//     ulp beyond, where erfc(x) is a normal number; 0 from x = 26.543 on.
#include <array>
#include <cstddef>
#include <cstdint>

#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"

namespace cpp_core::lane_math {
namespace {

template <class V>
constexpr std::size_t lanes = sizeof(V) / sizeof(double);

// The comparison result of V (a vector of signed 64-bit masks, all ones where
// true) and the unsigned vector of the same width, for shifts.
template <class V>
using mask_of = decltype(V{} < V{});
template <std::size_t Bytes>
struct unsigned_lanes;
template <>
struct unsigned_lanes<16> {
    typedef std::uint64_t type __attribute__((vector_size(16)));
};
template <>
struct unsigned_lanes<32> {
    typedef std::uint64_t type __attribute__((vector_size(32)));
};
template <>
struct unsigned_lanes<64> {
    typedef std::uint64_t type __attribute__((vector_size(64)));
};
template <class V>
using bits_of = typename unsigned_lanes<sizeof(V)>::type;

template <class V>
inline V splat(double c) {
    V v{};
    for (std::size_t l = 0; l < lanes<V>; ++l) v[l] = c;
    return v;
}

template <class V>
inline V select(mask_of<V> m, V a, V b) {
    return m ? a : b;
}

// Horner's rule over lanes, c[0] the highest power, in the order of horner.h.
template <class V, std::size_t N>
inline V lane_horner(const std::array<double, N>& c, V x) {
    V p = splat<V>(c[0]);
    for (std::size_t i = 1; i < N; ++i) p = p * x + c[i];
    return p;
}

// 1.5 * 2^52: adding it to |v| < 2^51 rounds v to the nearest integer, which
// then sits in the low bits of the sum.
constexpr double round_shift = 6755399441055744.0;
constexpr std::uint64_t round_shift_bits = 0x4338000000000000;

// ln 2 = ln2_hi + ln2_lo, ln2_hi with 39 significant bits: k ln2_hi is exact
// for |k| < 2^14.
constexpr double ln2_hi = 0x1.62e42fefa4p-1;
constexpr double ln2_lo = -1.7239444525614835e-13;
constexpr double inv_ln2 = 1.4426950408889634;  // 1/ln 2

// exp(r) = 1 + r + r^2 P(r) on |r| <= ln(2)/2: P's coefficients are 1/k! for
// k = 13 down to 2 (the Taylor remainder r^14/14! is below 2^-60 there).
// clang-format off: coefficient table, laid out by hand
constexpr std::array<double, 12> exp_taylor{
    1.6059043836821613e-10, 2.08767569878681e-09, 2.505210838544172e-08, 2.755731922398589e-07,
    2.7557319223985893e-06, 2.48015873015873e-05, 0.0001984126984126984, 0.001388888888888889,
    0.008333333333333333,   0.041666666666666664, 0.16666666666666666,   0.5};
// clang-format on

// Beyond +-1080 exp is 0 or inf either way; the clamp keeps 2^k's two
// halves normal numbers.
constexpr double exp_clamp = 1080.0;

// exp(x). x = k ln 2 + r, |r| <= ln(2)/2, with the rounding of r carried as
// its own term; 2^k applied as 2^(k/2) times 2^(k - k/2), so that a subnormal
// result is rounded once.
template <class V>
inline V lane_exp(V x) {
    using M = mask_of<V>;
    using U = bits_of<V>;
    x = select(x < -exp_clamp, splat<V>(-exp_clamp), x);  // NaN stays NaN
    x = select(x > exp_clamp, splat<V>(exp_clamp), x);
    const V shifted = x * inv_ln2 + round_shift;
    const V k = shifted - round_shift;
    const V hi = x - k * ln2_hi;  // exact: k ln2_hi is exact and near x
    const V lo = k * ln2_lo;
    const V r = hi - lo;
    const V lost = (hi - r) - lo;  // what rounding r took away
    const V p = lane_horner(exp_taylor, r);
    const V e = 1.0 + (r + (lost + (r * r) * p));
    const M ki = (M)((U)shifted - round_shift_bits);
    const M k1 = ki >> 1;
    const M k2 = ki - k1;
    const V scale1 = (V)(((U)(k1 + 1023)) << 52);
    const V scale2 = (V)(((U)(k2 + 1023)) << 52);
    return (e * scale1) * scale2;
}

// atanh series: ln(1 + f) = 2 atanh(s), s = f/(2 + f), = f - s (f - R) with
// R = s^2 (2/3 + 2 s^2/5 + ... + 2 s^20/23) (|s| <= 0.1716, so the next term
// is below 2^-60 of the sum).
// clang-format off: coefficient table, laid out by hand
constexpr std::array<double, 11> log_atanh{
    0.08695652173913043, 0.09523809523809523, 0.10526315789473684, 0.11764705882352941,
    0.13333333333333333, 0.15384615384615385, 0.18181818181818182, 0.2222222222222222,
    0.2857142857142857,  0.4,                 0.6666666666666666};
// clang-format on
constexpr std::uint64_t sqrt_half_bits = 0x3fe6a09e667f3bcd;  // the bits of sqrt(1/2)

// ln(y) for a normal positive y: y = 2^e m with m in [sqrt(1/2), sqrt(2)),
// ln y = e ln 2 + ln(1 + f), f = m - 1 exact.
template <class V>
inline V lane_log(V y) {
    using M = mask_of<V>;
    using U = bits_of<V>;
    const M b = (M)y;
    const M e = (M)((U)b - sqrt_half_bits) >> 52;
    const V m = (V)((U)b - ((U)e << 52));
    const V ed = (V)((U)e + round_shift_bits) - round_shift;
    const V f = m - 1.0;
    const V s = f / (2.0 + f);
    const V z = s * s;
    const V R = z * lane_horner(log_atanh, z);
    return ed * ln2_hi + (f - (s * (f - R) - ed * ln2_lo));
}

template <class V>
inline V lane_abs(V x) {
    using U = bits_of<V>;
    return (V)((U)x & 0x7fffffffffffffff);
}

// erfc(x) for |x| > 0.46875 from e = exp(-x^2) (computed by the caller) and
// the scaled ratios of erfc_kernel's middle and tail ranges: e erfcx(|x|),
// or 2 minus it for x < 0. A ratio no lane needs is skipped.
template <class V>
inline V lane_erfc_large(V x, V a, V e) {
    using namespace erf_detail;
    const V ac = select(a < erfc_zero_from, a, splat<V>(erfc_zero_from));
    V r = lane_horner(mid_n, ac) / lane_horner(mid_d, ac);
    bool any_tail = false;
    for (std::size_t l = 0; l < lanes<V>; ++l) any_tail |= ac[l] > mid_bound;
    if (any_tail) {
        const V y = 1.0 / (ac * ac);
        const V tail = (inv_sqrt_pi - (y * lane_horner(tail_n, y)) / lane_horner(tail_d, y)) / ac;
        r = select(ac > mid_bound, tail, r);
    }
    const V c = select(a < erfc_zero_from, e * r, V{});
    return select(x >= 0.0, c, 2.0 - c);
}

// exp(-a^2) as erfc_kernel takes it: a split at a multiple w of 1/16, w^2
// exact, so the rounding of a^2 does not reach the exponent. z = 16 a rounded
// toward zero (a clamped below 27 first: beyond, erfc is 0 either way).
template <class V>
inline V split_square_exp(V a) {
    const V ac = select(a < 27.0, a, splat<V>(27.0));
    const V a16 = ac * 16.0;
    V z = (a16 + round_shift) - round_shift;
    z = select(z > a16, z - 1.0, z);
    const V w = z * 0.0625;
    return lane_exp(z * z * (-0.00390625) - (ac - w) * (w + ac));
}

// erfc(x), in [0, 2]: erfc_kernel's three ranges, each evaluated on the
// lanes that need it and the lane's own one selected. exp(-x^2) is `e` when
// Given (the caller has it), else split_square_exp's.
template <class V, bool Given>
inline V lane_erfc_given(V x, V e) {
    using namespace erf_detail;
    using M = mask_of<V>;
    const V a = lane_abs(x);
    const M small = ~(a > small_bound);  // NaN takes the small branch and stays NaN
    bool any_small = false;
    bool any_large = false;
    for (std::size_t l = 0; l < lanes<V>; ++l) {
        any_small |= small[l] != 0;
        any_large |= small[l] == 0;
    }
    V result{};
    if (any_small) {
        const V b = a * a;
        result = 1.0 - (lane_horner(small_p, b) / lane_horner(small_q, b)) * x;
    }
    if (!any_large) return result;
    if constexpr (!Given) e = split_square_exp(a);
    return select(small, result, lane_erfc_large(x, a, e));
}

// erfc(x) with erfc_kernel's exponential.
template <class V>
inline V lane_erfc(V x) {
    return lane_erfc_given<V, false>(x, V{});
}

}  // namespace
}  // namespace cpp_core::lane_math
