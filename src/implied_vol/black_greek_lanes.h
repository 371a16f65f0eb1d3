#pragma once
// The Black Greeks of black.h for 0 < vol sqrt(T) < inf, over the lanes of
// a GCC vector of doubles, with lane_math.h's exp, log and erfc. Included by one source file per
// instruction set after its target pragma, which first defines lane_sqrt for its vector type;
// everything here lives in an unnamed namespace, one copy per set.
//
// The inputs are in black_greek_lanes_domain, so x = ln(F/K) is finite and
// s = vol sqrt(T) positive and finite. Unlike black.cpp, phi(d1) comes from
// exp(-d1^2/2) directly (one exponential, no square roots of F and K).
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

// What every Greek reads of one vector of elements: x = ln(F/K),
// s = vol sqrt(T), h = x/s, t = s/2, so d1 = h + t and d2 = h - t.
template <class V>
struct lane_terms {
    V F, T, vol, sqrt_T, s, h, t;
};

template <class V>
inline lane_terms<V> terms_at(const black_greek_block& in, std::ptrdiff_t i) {
    lane_terms<V> g;
    g.F = load<V>(in.F + i);
    g.T = load<V>(in.T + i);
    g.vol = load<V>(in.vol + i);
    const V x = lane_log(g.F / load<V>(in.K + i));
    g.sqrt_T = lane_sqrt(g.T);
    g.s = g.vol * g.sqrt_T;
    g.h = x / g.s;
    g.t = g.s * 0.5;
    return g;
}

// exp(-d1^2/2), the density phi(d1) = exp(-d1^2/2)/sqrt(2 pi) and the
// normal tails of delta alike. The rounding of d1^2 moves it by about d1^2
// ulp, within the Greeks' conditioning (their sensitivity to the vol alone is
// about d1 d2 times the Greek).
template <class V>
inline V half_square_exp(V d1) {
    return lane_exp((d1 * d1) * (-0.5));
}

// delta = N(d1) (call), -N(-d1) (put), each tail from erfc(-+d1/sqrt(2))/2
// with e = exp(-d1^2/2) for its exponential.
template <class V>
inline V delta_of(const lane_terms<V>& g, V e, const black_greek_block& in, std::ptrdiff_t i) {
    const V d1 = g.h + g.t;
    const auto call = load<V>(in.call + i) != 0.0;
    const V arg = select(call, -d1, d1) * inv_sqrt_two;
    const V tail = lane_math::lane_erfc_given<V, true>(arg, e);
    return select(call, lane_math::splat<V>(0.5), lane_math::splat<V>(-0.5)) * tail;
}

// The others from phi = phi(d1). Where phi underflows to 0 each is 0, as
// black.cpp answers (and not 0 times an infinite d1 or d2).

// gamma = phi(d1)/(F s)
template <class V>
inline V gamma_of(const lane_terms<V>& g, V phi) {
    return select(phi == 0.0, V{}, phi / (g.F * g.s));
}

// theta = -F phi(d1) vol/(2 sqrt(T))
template <class V>
inline V theta_of(const lane_terms<V>& g, V phi) {
    return select(phi == 0.0, V{}, -(g.F * phi) * ((g.vol * 0.5) / g.sqrt_T));
}

// vanna = -phi(d1) d2/vol
template <class V>
inline V vanna_of(const lane_terms<V>& g, V phi) {
    return select(phi == 0.0, V{}, -(phi * ((g.h - g.t) / g.vol)));
}

// volga = vega d1 d2/vol with vega = F phi(d1) sqrt(T); d1 d2 as a product
// (h + t)(h - t): no h^2 - t^2 cancellation.
template <class V>
inline V volga_of(const lane_terms<V>& g, V phi) {
    const V vega = (g.F * phi) * g.sqrt_T;
    return select(phi == 0.0, V{}, vega * ((g.h + g.t) * (g.h - g.t) / g.vol));
}

// One Greek over n elements (a multiple of the lanes) into out[0].
template <class V, black_greek G>
void greek_block(std::ptrdiff_t n, const black_greek_block& in, double* const* out) {
    constexpr std::ptrdiff_t width = static_cast<std::ptrdiff_t>(lane_math::lanes<V>);
    static_assert(block_multiple % width == 0);
    for (std::ptrdiff_t i = 0; i < n; i += width) {
        const lane_terms<V> g = terms_at<V>(in, i);
        const V e = half_square_exp(g.h + g.t);
        V r;
        if constexpr (G == black_greek::delta) {
            r = delta_of(g, e, in, i);
        } else {
            const V phi = e * inv_sqrt_two_pi;
            if constexpr (G == black_greek::gamma) r = gamma_of(g, phi);
            if constexpr (G == black_greek::theta) r = theta_of(g, phi);
            if constexpr (G == black_greek::vanna) r = vanna_of(g, phi);
            if constexpr (G == black_greek::volga) r = volga_of(g, phi);
        }
        store(out[0] + i, r);
    }
}

// All five into out[0..4] (delta, gamma, theta, vanna, volga): the shared
// terms once, each Greek by the same operations as greek_block's.
template <class V>
void all_greeks_block(std::ptrdiff_t n, const black_greek_block& in, double* const* out) {
    constexpr std::ptrdiff_t width = static_cast<std::ptrdiff_t>(lane_math::lanes<V>);
    static_assert(block_multiple % width == 0);
    for (std::ptrdiff_t i = 0; i < n; i += width) {
        const lane_terms<V> g = terms_at<V>(in, i);
        const V e = half_square_exp(g.h + g.t);
        const V phi = e * inv_sqrt_two_pi;
        store(out[0] + i, delta_of(g, e, in, i));
        store(out[1] + i, gamma_of(g, phi));
        store(out[2] + i, theta_of(g, phi));
        store(out[3] + i, vanna_of(g, phi));
        store(out[4] + i, volga_of(g, phi));
    }
}

template <class V, V (*Function)(V)>
void lane_block(std::ptrdiff_t n, const double* x, double* out) {
    constexpr std::ptrdiff_t width = static_cast<std::ptrdiff_t>(lane_math::lanes<V>);
    for (std::ptrdiff_t i = 0; i < n; i += width) store(out + i, Function(load<V>(x + i)));
}

template <class V>
constexpr kernels kernels_of() {
    return kernels{{&greek_block<V, black_greek::delta>, &greek_block<V, black_greek::gamma>,
                    &greek_block<V, black_greek::theta>, &greek_block<V, black_greek::vanna>,
                    &greek_block<V, black_greek::volga>},
                   &all_greeks_block<V>,
                   &lane_block<V, &lane_exp<V>>,
                   &lane_block<V, &lane_log<V>>,
                   &lane_block<V, &lane_erfc<V>>};
}

}  // namespace
}  // namespace cpp_core::black_greek_detail
