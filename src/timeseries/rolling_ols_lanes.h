#pragma once
// Several consecutive windows at once, one per vector lane. Included by one
// source file per instruction set, after that file has chosen its target, so
// the template is compiled for that target only.
//
// Lane L of a group starting at row `base` sums the window ending at row
// base + L. Each row's ten terms (1, x1, x2, x1*x1, x1*x2, x2*x2, y, x1*y,
// x2*y, y*y) are computed once into a small tile and broadcast to every lane
// whose window holds the row; each lane adds them in ascending row order,
// exactly as the scalar loop does, so each lane keeps its own sum order.
//
// Rows a lane must not see reach it as +0.0 terms: rows outside its window
// (masked off) and rows that are not usable (all ten terms stored as +0.0).
// That leaves the lane's sums unchanged bit for bit: they start at +0.0 and,
// under round-to-nearest, a sum that starts at +0.0 can never become -0.0
// (only -0.0 + -0.0 gives -0.0), while s + (+0.0) == s for every other s,
// infinities and NaN included. A usable row's terms are finite or infinite,
// never NaN, so the products stored in the tile are those the scalar loop forms.
//
// The windows of a block are fitted lane by lane with the same operations as
// the scalar solve; every comparison there is evaluated per lane.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "timeseries/rolling_ols.h"
#include "timeseries/rolling_ols_window.h"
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

// The terms of rows from .. from + count - 1, term-major; +0.0 throughout for a
// row that is not usable.
inline void fill_tile(double (&tile)[term_count][tile_rows], const strided_view& y,
                      const strided_view& x1, const strided_view& x2, std::int64_t from,
                      int count) {
    for (int r = 0; r < count; ++r) {
        const double yk = y[from + r], a = x1[from + r], b = x2[from + r];
        const bool usable = is_usable(yk, a, b);
        tile[t_E][r] = usable ? 1.0 : 0.0;
        tile[t_x1][r] = usable ? a : 0.0;
        tile[t_x2][r] = usable ? b : 0.0;
        tile[t_x1x1][r] = usable ? a * a : 0.0;
        tile[t_x1x2][r] = usable ? a * b : 0.0;
        tile[t_x2x2][r] = usable ? b * b : 0.0;
        tile[t_y][r] = usable ? yk : 0.0;
        tile[t_x1y][r] = usable ? a * yk : 0.0;
        tile[t_x2y][r] = usable ? b * yk : 0.0;
        tile[t_yy][r] = usable ? yk * yk : 0.0;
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
    const V nan = splat<V>(std::numeric_limits<double>::quiet_NaN());
    return (V)(((M)value & ok) | ((M)nan & ~ok));
}

// fit_window for the W windows ending at rows base .. base + W - 1, lane by
// lane: same operations, same grouping; the branches become lane masks.
template <class V>
inline void fit_lanes(const lane_sums<V>& acc, std::int32_t m, double ridge_lambda,
                      const strided_view& y, const strided_view& x1, const strided_view& x2,
                      std::int64_t base, const rolling_ols_outputs& out) {
    using mask_t = decltype(V{} < V{});
    V E = acc.s[t_E], Sx1 = acc.s[t_x1], Sx2 = acc.s[t_x2], Sx1x1 = acc.s[t_x1x1],
      Sx1x2 = acc.s[t_x1x2], Sx2x2 = acc.s[t_x2x2], Sy = acc.s[t_y], Sx1y = acc.s[t_x1y],
      Sx2y = acc.s[t_x2y], Syy = acc.s[t_yy];
    const V count = E;  // exact count of usable rows, before any ridge term
    const mask_t enough = count >= splat<V>(static_cast<double>(m));
    // The ridge term is added unconditionally, as +0.0 when it is not positive:
    // E, Sx1x1 and Sx2x2 are sums that started at +0.0, so never -0.0, and
    // adding +0.0 leaves them as they are. (A branch here is also what GCC 12
    // at -O3 turns into an AVX-512 masked add that damps lane 0 only.)
    const V ridge = splat<V>(ridge_lambda > 0.0 ? ridge_lambda : 0.0);
    E += ridge;
    Sx1x1 += ridge;
    Sx2x2 += ridge;
    window_fit<V> f;
    solve_window(E, Sx1, Sx2, Sx1x1, Sx1x2, Sx2x2, Sy, Sx1y, Sx2y, f);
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
    V yhat, SSE, SST;
    fit_quality(x1i, x2i, Syy, Sy, Sx1y, Sx2y, count, f, yhat, SSE, SST);
    const mask_t spread = SST > splat<V>(flat_total_ss);
    const V r2 =
        (V)(((mask_t)(splat<V>(1.0) - SSE / SST) & spread) | ((mask_t)splat<V>(1.0) & ~spread));
    store_vector(out.yhat + base, where(fitted, yhat));
    store_vector(out.r2 + base, where(fitted, r2));
}

template <class V>
std::int64_t fit_groups(const strided_view& y, const strided_view& x1, const strided_view& x2,
                        std::int64_t first, std::int32_t window, std::int32_t m,
                        double ridge_lambda, const rolling_ols_outputs& out) {
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int block_groups = block_windows / W;
    const std::int64_t n = y.size;
    alignas(64) double tile[term_count][tile_rows];
    lane_sums<V> sums[block_groups];

    std::int64_t base = first;
    while (n - base >= W) {
        const int groups = static_cast<int>(std::min<std::int64_t>(block_groups, (n - base) / W));
        for (int g = 0; g < groups; ++g)
            for (V& s : sums[g].s) s = V{};
        // Rows of the block: from the first row of its first window to the
        // last row of its last window.
        const std::int64_t lo = base - window + 1;
        const std::int64_t hi = base + static_cast<std::int64_t>(groups) * W - 1;
        for (std::int64_t from = lo; from <= hi; from += tile_rows) {
            const int count = static_cast<int>(std::min<std::int64_t>(tile_rows, hi - from + 1));
            fill_tile(tile, y, x1, x2, from, count);
            for (int g = 0; g < groups; ++g) {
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
                    add_tile_rows<V, true>(acc, tile, static_cast<int>(r0), static_cast<int>(r1),
                                           from, gbase, kstart);
                }
            }
        }
        for (int g = 0; g < groups; ++g)
            fit_lanes(sums[g], m, ridge_lambda, y, x1, x2, base + static_cast<std::int64_t>(g) * W,
                      out);
        base += static_cast<std::int64_t>(groups) * W;
    }
    return base;
}

}  // namespace
}  // namespace cpp_core::rolling_ols_detail
