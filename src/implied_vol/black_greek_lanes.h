#pragma once
// The Black Greeks of black.cpp for 0 < vol sqrt(T) < inf, over the lanes of
// a GCC vector of doubles: the same formulas and groupings, with lane_math.h's
// exp, log and erfc. Included by one source file per instruction set after
// its target pragma, which first defines lane_sqrt for its vector type;
// everything here lives in an unnamed namespace, one copy per set.
//
// The inputs are in black_greek_lanes_domain, so x = ln(F/K) is finite and
// s = vol sqrt(T) positive and finite; where exp(-(h^2 + t^2)/2) underflows
// to 0 every Greek but delta is 0, as black.cpp answers there.
#include <cstddef>
#include <cstring>

#include "implied_vol/black_greek_kernels.h"
#include "implied_vol/constants.h"
#include "implied_vol/lane_math.h"

namespace cpp_core::black_greek_detail {
namespace {

using lane_math::lane_erfc;
using lane_math::lane_exp;
using lane_math::lane_log;
using lane_math::select;

template <class V>
inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
inline void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// What every Greek reads of one vector of elements.
template <class V>
struct lane_terms {
    V F, K, T, vol, x, sqrt_T, s;
};

template <class V>
inline lane_terms<V> terms_at(const black_greek_block& in, std::ptrdiff_t i) {
    lane_terms<V> g;
    g.F = load<V>(in.F + i);
    g.K = load<V>(in.K + i);
    g.T = load<V>(in.T + i);
    g.vol = load<V>(in.vol + i);
    g.x = lane_log(g.F / g.K);
    g.sqrt_T = lane_sqrt(g.T);
    g.s = g.vol * g.sqrt_T;
    return g;
}

// q = exp(-(h^2 + t^2)/2)/sqrt(2 pi) with h = x/s and t = s/2.
template <class V>
inline V density(V h, V t) {
    return lane_exp((h * h + t * t) * (-0.5)) * inv_sqrt_two_pi;
}

// delta = N(d1) (call), -N(-d1) (put), each tail from erfc.
template <class V>
inline V delta_lanes(const black_greek_block& in, std::ptrdiff_t i) {
    const lane_terms<V> g = terms_at<V>(in, i);
    const V d1 = g.x / g.s + g.s * 0.5;
    const auto call = load<V>(in.call + i) != 0.0;
    const V arg = select(call, -d1, d1) * inv_sqrt_two;
    return select(call, lane_math::splat<V>(0.5), lane_math::splat<V>(-0.5)) * lane_erfc(arg);
}

// gamma = phi(d1)/(F s) = q sqrt(K/F)/(F s)
template <class V>
inline V gamma_lanes(const black_greek_block& in, std::ptrdiff_t i) {
    const lane_terms<V> g = terms_at<V>(in, i);
    const V q = density(g.x / g.s, g.s * 0.5);
    const V gamma = (q * (lane_sqrt(g.K) / lane_sqrt(g.F))) / g.F / g.s;
    return select(q == 0.0, V{}, gamma);
}

// theta = -F phi(d1) vol/(2 sqrt(T)) = -sqrt(F K) q vol/(2 sqrt(T))
template <class V>
inline V theta_lanes(const black_greek_block& in, std::ptrdiff_t i) {
    const lane_terms<V> g = terms_at<V>(in, i);
    const V q = density(g.x / g.s, g.s * 0.5);
    const V theta = -((lane_sqrt(g.F) * lane_sqrt(g.K)) * q) * ((g.vol * 0.5) / g.sqrt_T);
    return select(q == 0.0, V{}, theta);
}

// vanna = -phi(d1) d2/vol = -q sqrt(K/F) (h - t)/vol
template <class V>
inline V vanna_lanes(const black_greek_block& in, std::ptrdiff_t i) {
    const lane_terms<V> g = terms_at<V>(in, i);
    const V h = g.x / g.s;
    const V t = g.s * 0.5;
    const V q = density(h, t);
    const V vanna = -((q * (lane_sqrt(g.K) / lane_sqrt(g.F))) * ((h - t) / g.vol));
    return select(q == 0.0, V{}, vanna);
}

// volga = vega d1 d2/vol, d1 d2 as (h + t)(h - t): no h^2 - t^2 cancellation
template <class V>
inline V volga_lanes(const black_greek_block& in, std::ptrdiff_t i) {
    const lane_terms<V> g = terms_at<V>(in, i);
    const V h = g.x / g.s;
    const V t = g.s * 0.5;
    const V q = density(h, t);
    const V vega = ((lane_sqrt(g.F) * lane_sqrt(g.K)) * g.sqrt_T) * q;
    const V volga = vega * ((h + t) * (h - t) / g.vol);
    return select(q == 0.0, V{}, volga);
}

template <class V, V (*Greek)(const black_greek_block&, std::ptrdiff_t)>
void greek_block(std::ptrdiff_t n, const black_greek_block& in, double* out) {
    constexpr std::ptrdiff_t width = static_cast<std::ptrdiff_t>(lane_math::lanes<V>);
    static_assert(block_multiple % width == 0);
    for (std::ptrdiff_t i = 0; i < n; i += width) store(out + i, Greek(in, i));
}

template <class V, V (*Function)(V)>
void lane_block(std::ptrdiff_t n, const double* x, double* out) {
    constexpr std::ptrdiff_t width = static_cast<std::ptrdiff_t>(lane_math::lanes<V>);
    for (std::ptrdiff_t i = 0; i < n; i += width) store(out + i, Function(load<V>(x + i)));
}

template <class V>
constexpr kernels kernels_of() {
    return kernels{{&greek_block<V, &delta_lanes<V>>, &greek_block<V, &gamma_lanes<V>>,
                    &greek_block<V, &theta_lanes<V>>, &greek_block<V, &vanna_lanes<V>>,
                    &greek_block<V, &volga_lanes<V>>},
                   &lane_block<V, &lane_exp<V>>,
                   &lane_block<V, &lane_log<V>>,
                   &lane_block<V, &lane_erfc<V>>};
}

}  // namespace
}  // namespace cpp_core::black_greek_detail
