#pragma once
// Several consecutive windows at once, one per vector lane. Included by one
// source file per instruction set, after that file has chosen its target, so
// the template is compiled for that target only.
//
// Lane L of a group starting at row `base` sums the window ending at row
// base + L. The windows of a reference span (reference_row) share one
// reference row, so each row's ten terms (1, u1, u2, u1*u1, u1*u2, u2*u2, v,
// u1*v, u2*v, v*v, u and v the deviations from the reference) are computed
// once per span into a small tile and broadcast to every lane whose window
// holds the row; each lane adds them in ascending row order, exactly as the
// scalar loop does, so each lane keeps its own sum order. A span whose windows
// cannot share a reference is fitted by the scalar routine, window by window.
//
// Rows a lane must not see reach it as signed-zero terms: rows outside its
// window (masked off, +0.0) and rows that are not usable (deviations masked to
// +0.0, so their products are +0.0 or -0.0). That leaves the lane's sums
// unchanged bit for bit: they start at +0.0 and, under round-to-nearest, a sum
// that starts at +0.0 can never become -0.0 (only -0.0 + -0.0 gives -0.0),
// while s + (+-0.0) == s for every other s, infinities and NaN included. A
// usable row's deviations are never NaN, so the terms stored in the tile are
// those the scalar loop forms.
//
// The windows of a block are fitted lane by lane with the same operations as
// the scalar solve; every comparison there is evaluated per lane.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "implied_vol/constants.h"
#include "timeseries/fixed_contract/rolling_ols.h"
#include "timeseries/fixed_contract/rolling_ols_window.h"
#include "timeseries/strided_view.h"

namespace cpp_core::rolling_ols_detail {
namespace {

enum term : int { t_E, t_x1, t_x2, t_x1x1, t_x1x2, t_x2x2, t_y, t_x1y, t_x2y, t_yy, term_count };

constexpr int tile_rows = 64;       // rows whose terms are computed at a time
constexpr int block_windows = 128;  // windows whose sums share one pass over the tile

template <class V, class T, std::size_t... L>
inline V splat_lanes(T x, std::index_sequence<L...>) {
    return V{(static_cast<void>(L), x)...};
}

// x in every lane, as one broadcast.
template <class V, class T>
inline V splat(T x) {
    return splat_lanes<V>(x, std::make_index_sequence<sizeof(V) / sizeof(T)>{});
}

// 0, 1, 2, ... in lanes 0, 1, 2, ...
template <class V, std::size_t... L>
inline V lane_numbers(std::index_sequence<L...>) {
    return V{static_cast<double>(L)...};
}

template <class V, std::size_t... L>
inline V gather_lanes(const strided_view& v, std::int64_t from, std::index_sequence<L...>) {
    return V{v[from + static_cast<std::int64_t>(L)]...};
}

// Elements from .. from + lanes - 1 of a strided series.
template <class V>
inline V gather(const strided_view& v, std::int64_t from) {
    return gather_lanes<V>(v, from, std::make_index_sequence<sizeof(V) / sizeof(double)>{});
}

template <class V>
inline void store_vector(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// The raw values of rows from .. from + count - 1 and whether each is usable
// (all bits set) or not (zero); rows count .. tile_rows - 1 are unusable zeros.
struct raw_rows {
    alignas(64) double y[tile_rows];
    alignas(64) double x1[tile_rows];
    alignas(64) double x2[tile_rows];
    alignas(64) std::int64_t usable[tile_rows];
};

inline void load_raw_rows(raw_rows& raw, const strided_view& y, const strided_view& x1,
                          const strided_view& x2, std::int64_t from, int count) {
    for (int r = 0; r < tile_rows; ++r) {
        const bool inside = r < count;
        const double yk = inside ? y[from + r] : 0.0, a = inside ? x1[from + r] : 0.0,
                     b = inside ? x2[from + r] : 0.0;
        raw.y[r] = yk;
        raw.x1[r] = a;
        raw.x2[r] = b;
        raw.usable[r] = inside && is_usable(yk, a, b) ? -1 : 0;
    }
}

template <class V>
inline V load_vector(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The terms of tile rows r0..r1 (and of the rows around them that complete
// whole vectors), term-major, as deviations from the reference (ry, rx1, rx2
// for y, x1, x2, in every lane). The rows go across the lanes here.
template <class V>
inline void fill_terms(double (&tile)[term_count][tile_rows], const raw_rows& raw, int r0, int r1,
                       V ry, V rx1, V rx2) {
    using mask_t = decltype(V{} < V{});
    constexpr int W = sizeof(V) / sizeof(double);
    const V one = splat<V>(1.0);
    for (int r = r0 / W * W; r <= r1; r += W) {
        const mask_t ok = load_vector<mask_t>(raw.usable + r);
        const V v = (V)((mask_t)(load_vector<V>(raw.y + r) - ry) & ok);
        const V u1 = (V)((mask_t)(load_vector<V>(raw.x1 + r) - rx1) & ok);
        const V u2 = (V)((mask_t)(load_vector<V>(raw.x2 + r) - rx2) & ok);
        store_vector(&tile[t_E][r], (V)((mask_t)one & ok));
        store_vector(&tile[t_x1][r], u1);
        store_vector(&tile[t_x2][r], u2);
        store_vector(&tile[t_x1x1][r], u1 * u1);
        store_vector(&tile[t_x1x2][r], u1 * u2);
        store_vector(&tile[t_x2x2][r], u2 * u2);
        store_vector(&tile[t_y][r], v);
        store_vector(&tile[t_x1y][r], u1 * v);
        store_vector(&tile[t_x2y][r], u2 * v);
        store_vector(&tile[t_yy][r], v * v);
    }
}

template <class V>
struct lane_sums {
    V s[term_count];
};

// Adds tile rows r0..r1 to one group's sums. Row r is tile row r of a tile
// whose first row is `from`; with `masked`, lane L takes a row only when it
// lies in that lane's window (rows base + L - window + 1 to base + L).
template <class V, bool masked>
inline void add_tile_rows(lane_sums<V>& acc, const double (&tile)[term_count][tile_rows], int r0,
                          int r1, std::int64_t from, std::int64_t base, std::int64_t kstart) {
    using mask_t = decltype(V{} < V{});
    constexpr int W = sizeof(V) / sizeof(double);
    const V lane = lane_numbers<V>(std::make_index_sequence<W>{});
    V E = acc.s[t_E], Sx1 = acc.s[t_x1], Sx2 = acc.s[t_x2], Sx1x1 = acc.s[t_x1x1],
      Sx1x2 = acc.s[t_x1x2], Sx2x2 = acc.s[t_x2x2], Sy = acc.s[t_y], Sx1y = acc.s[t_x1y],
      Sx2y = acc.s[t_x2y], Syy = acc.s[t_yy];
    for (int r = r0; r <= r1; ++r) {
        mask_t in = splat<mask_t>(static_cast<std::int64_t>(-1));
        if constexpr (masked) {
            const std::int64_t k = from + r;
            in = (lane >= splat<V>(static_cast<double>(k - base))) &
                 (lane <= splat<V>(static_cast<double>(k - kstart)));
        }
        auto term = [&](int t) {
            const V v = splat<V>(tile[t][r]);
            if constexpr (masked) return (V)((mask_t)v & in);
            else return v;
        };
        E += term(t_E);
        Sx1 += term(t_x1);
        Sx2 += term(t_x2);
        Sx1x1 += term(t_x1x1);
        Sx1x2 += term(t_x1x2);
        Sx2x2 += term(t_x2x2);
        Sy += term(t_y);
        Sx1y += term(t_x1y);
        Sx2y += term(t_x2y);
        Syy += term(t_yy);
    }
    acc.s[t_E] = E, acc.s[t_x1] = Sx1, acc.s[t_x2] = Sx2, acc.s[t_x1x1] = Sx1x1;
    acc.s[t_x1x2] = Sx1x2, acc.s[t_x2x2] = Sx2x2, acc.s[t_y] = Sy, acc.s[t_x1y] = Sx1y;
    acc.s[t_x2y] = Sx2y, acc.s[t_yy] = Syy;
}

// value where ok, quiet NaN (the fill value) elsewhere.
template <class V, class M>
inline V where(M ok, V value) {
    const V nan_lanes = splat<V>(quiet_nan);
    return (V)(((M)value & ok) | ((M)nan_lanes & ~ok));
}

// solve_and_store for the W windows ending at rows base .. base + W - 1, lane
// by lane, with the reference (ry, rx1, rx2) they share: same operations, same
// grouping; the branches become lane masks. Whether the ridge term is used is
// decided once per call, outside the lanes.
template <bool damped, class V>
inline void fit_lanes(const lane_sums<V>& acc, std::int32_t m, double ridge_lambda, V ry, V rx1,
                      V rx2, const strided_view& y, const strided_view& x1, const strided_view& x2,
                      std::int64_t base, const rolling_ols_outputs& out) {
    using mask_t = decltype(V{} < V{});
    window_sums_of<V> s;
    s.E = acc.s[t_E], s.Sx1 = acc.s[t_x1], s.Sx2 = acc.s[t_x2], s.Sx1x1 = acc.s[t_x1x1];
    s.Sx1x2 = acc.s[t_x1x2], s.Sx2x2 = acc.s[t_x2x2], s.Sy = acc.s[t_y], s.Sx1y = acc.s[t_x1y];
    s.Sx2y = acc.s[t_x2y], s.Syy = acc.s[t_yy];
    const mask_t enough = s.E >= splat<V>(static_cast<double>(m));
    const V ridge = splat<V>(ridge_lambda);
    window_fit<V> f;
    solve_centred<damped>(s, ridge, ry, rx1, rx2, f);
    // |det| < 1e-12 spelled without fabs; false for NaN, as in the scalar test.
    const mask_t singular = (f.det < splat<V>(singular_det)) & (f.det > splat<V>(-singular_det));
    const mask_t solved = enough & ~singular;
    store_vector(out.alpha + base, where(solved, f.a));
    store_vector(out.beta_B + base, where(solved, f.b1));
    store_vector(out.beta_Index + base, where(solved, f.b2));

    const V yi = gather<V>(y, base), x1i = gather<V>(x1, base), x2i = gather<V>(x2, base);
    // v - v is +0.0 exactly for finite v and NaN for infinities and NaN.
    const V zero{};
    const mask_t last_usable = ((yi - yi) == zero) & ((x1i - x1i) == zero) & ((x2i - x2i) == zero);
    const mask_t fitted = solved & last_usable;
    V yhat, SSE, SST, flat;
    fit_quality<damped>(x1i - rx1, x2i - rx2, s, ridge, ry, f, yhat, SSE, SST, flat);
    const mask_t spread = SST > flat;
    const V r2 =
        (V)(((mask_t)(splat<V>(1.0) - SSE / SST) & spread) | ((mask_t)splat<V>(1.0) & ~spread));
    store_vector(out.yhat + base, where(fitted, yhat));
    store_vector(out.r2 + base, where(fitted, r2));
}

template <bool damped, class V>
std::int64_t fit_groups_of(const strided_view& y, const strided_view& x1, const strided_view& x2,
                           std::int64_t first, std::int32_t window, std::int32_t m,
                           double ridge_lambda, const rolling_ols_outputs& out) {
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int block_groups = block_windows / W;
    static_assert(block_windows % max_reference_span == 0 && tile_rows % W == 0);
    const std::int32_t span = reference_span(window);
    if (span < W) return first;  // a group would straddle two references
    const int span_groups = span / W;
    const std::int64_t n = y.size;
    raw_rows raw;
    alignas(64) double tile[term_count][tile_rows];
    lane_sums<V> sums[block_groups];
    // Per span of a block: its reference row (-1: the windows cannot share one).
    std::int64_t reference[block_windows];

    std::int64_t base = first;  // blocks, and so spans, start at first + multiples of span
    while (n - base >= W) {
        const int groups = static_cast<int>(std::min<std::int64_t>(block_groups, (n - base) / W));
        const int spans = (groups + span_groups - 1) / span_groups;
        for (int sp = 0; sp < spans; ++sp) {
            // Shared when the last usable row at or before the anchor lies in
            // the span's last window: every window of the span then finds it.
            const std::int64_t anchor = base + static_cast<std::int64_t>(sp) * span;
            reference[sp] = last_usable_row(y, x1, x2, anchor + span - window, anchor);
        }
        for (int g = 0; g < groups; ++g)
            for (V& s : sums[g].s) s = V{};
        // Rows of the block: from the first row of its first window to the
        // last row of its last window.
        const std::int64_t lo = base - window + 1;
        const std::int64_t hi = base + static_cast<std::int64_t>(groups) * W - 1;
        for (std::int64_t from = lo; from <= hi; from += tile_rows) {
            const int count = static_cast<int>(std::min<std::int64_t>(tile_rows, hi - from + 1));
            load_raw_rows(raw, y, x1, x2, from, count);
            for (int sp = 0; sp < spans; ++sp) {
                const std::int64_t ref = reference[sp];
                if (ref < 0) continue;
                const int g0 = sp * span_groups, g1 = std::min(groups, g0 + span_groups);
                // The span's rows within the tile, as tile rows s0..s1.
                const std::int64_t sbase = base + static_cast<std::int64_t>(g0) * W;
                const std::int64_t s0 = std::max(sbase - window + 1, from) - from;
                const std::int64_t s1 =
                    std::min(base + static_cast<std::int64_t>(g1) * W - 1, from + count - 1) - from;
                if (s0 > s1) continue;
                fill_terms(tile, raw, static_cast<int>(s0), static_cast<int>(s1), splat<V>(y[ref]),
                           splat<V>(x1[ref]), splat<V>(x2[ref]));
                for (int g = g0; g < g1; ++g) {
                    const std::int64_t gbase = base + static_cast<std::int64_t>(g) * W;
                    const std::int64_t kstart = gbase - window + 1;
                    const std::int64_t kend = gbase + W - 1;
                    // This group's rows within the tile, as tile rows r0..r1.
                    const std::int64_t r0 = std::max(kstart, from) - from;
                    const std::int64_t r1 = std::min(kend, from + count - 1) - from;
                    if (r0 > r1) continue;
                    // Every lane's window holds rows kstart + W - 1 .. gbase.
                    const std::int64_t m0 = std::max(kstart + W - 1, from) - from;
                    const std::int64_t m1 = std::min(gbase, from + count - 1) - from;
                    lane_sums<V>& acc = sums[g];
                    if (std::max(m0, r0) <= std::min(m1, r1)) {
                        const int a0 = static_cast<int>(std::max(m0, r0));
                        const int a1 = static_cast<int>(std::min(m1, r1));
                        add_tile_rows<V, true>(acc, tile, static_cast<int>(r0), a0 - 1, from, gbase,
                                               kstart);
                        add_tile_rows<V, false>(acc, tile, a0, a1, from, gbase, kstart);
                        add_tile_rows<V, true>(acc, tile, a1 + 1, static_cast<int>(r1), from, gbase,
                                               kstart);
                    } else {
                        add_tile_rows<V, true>(acc, tile, static_cast<int>(r0),
                                               static_cast<int>(r1), from, gbase, kstart);
                    }
                }
            }
        }
        for (int g = 0; g < groups; ++g) {
            const std::int64_t gbase = base + static_cast<std::int64_t>(g) * W;
            const std::int64_t ref = reference[g / span_groups];
            if (ref >= 0) {
                fit_lanes<damped>(sums[g], m, ridge_lambda, splat<V>(y[ref]), splat<V>(x1[ref]),
                                  splat<V>(x2[ref]), y, x1, x2, gbase, out);
                continue;
            }
            for (double* series : {out.alpha, out.beta_B, out.beta_Index, out.yhat, out.r2})
                std::fill(series + gbase, series + gbase + W, quiet_nan);
            for (std::int64_t i = gbase; i < gbase + W; ++i)
                fit_window(y, x1, x2, i, window, span, m, ridge_lambda, out);
        }
        base += static_cast<std::int64_t>(groups) * W;
    }
    return base;
}

// fit_groups with the ridge term (only when it is positive) or without.
template <class V>
std::int64_t fit_groups(const strided_view& y, const strided_view& x1, const strided_view& x2,
                        std::int64_t first, std::int32_t window, std::int32_t m,
                        double ridge_lambda, const rolling_ols_outputs& out) {
    if (ridge_lambda > 0.0)
        return fit_groups_of<true, V>(y, x1, x2, first, window, m, ridge_lambda, out);
    return fit_groups_of<false, V>(y, x1, x2, first, window, m, 0.0, out);
}

}  // namespace
}  // namespace cpp_core::rolling_ols_detail
