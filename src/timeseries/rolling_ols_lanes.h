#pragma once
// Several consecutive windows at once, one per vector lane. Included by one
// source file per instruction set, after that file has chosen its target, so
// the template is compiled for that target only.
//
// Lane L of a group starting at row `base` sums the window ending at row
// base + L. The group walks every row its lanes need, in ascending order, and
// each lane adds a row's terms exactly as the scalar loop would, so each lane
// keeps its own sum order. A row outside a lane's window reaches that lane as
// +0.0 terms. That leaves the lane's sums unchanged bit for bit: they start at
// +0.0 and, under round-to-nearest, a sum that starts at +0.0 can never become
// -0.0 (only -0.0 + -0.0 gives -0.0), and s + (+0.0) == s for every other s,
// infinities and NaN included. Rows that are not usable are skipped for all
// lanes at once.
#include <cstdint>
#include <cstring>
#include <utility>

#include "timeseries/rolling_ols.h"
#include "timeseries/rolling_ols_window.h"
#include "timeseries/strided_view.h"

namespace cpp_core::rolling_ols_detail {
namespace {

template <class V, std::size_t... L>
inline V splat_lanes(double x, std::index_sequence<L...>) {
    return V{(static_cast<void>(L), x)...};
}

// x in every lane, as one broadcast.
template <class V>
inline V splat(double x) {
    return splat_lanes<V>(x, std::make_index_sequence<sizeof(V) / sizeof(double)>{});
}

// Finite test on the bit pattern, with no branch per value: the exponent field
// is all ones exactly for infinities and NaN.
inline bool usable_bits(double y, double x1, double x2) {
    std::uint64_t by, b1, b2;
    std::memcpy(&by, &y, 8);
    std::memcpy(&b1, &x1, 8);
    std::memcpy(&b2, &x2, 8);
    constexpr std::uint64_t exponent = 0x7FF0000000000000ULL;
    return ((by & exponent) != exponent) & ((b1 & exponent) != exponent) &
           ((b2 & exponent) != exponent);
}

template <class V>
std::int64_t fit_groups(const strided_view& y, const strided_view& x1, const strided_view& x2,
                        std::int64_t first, std::int32_t window, std::int32_t m,
                        double ridge_lambda, const rolling_ols_outputs& out) {
    constexpr int W = sizeof(V) / sizeof(double);
    using mask_t = decltype(V{} < V{});
    const std::int64_t n = y.size;
    V lane;
    for (int L = 0; L < W; ++L) lane[L] = L;
    const V one = splat<V>(1.0);

    std::int64_t base = first;
    for (; n - base >= W; base += W) {
        V E{}, Sx1{}, Sx2{}, Sx1x1{}, Sx1x2{}, Sx2x2{}, Sy{}, Sx1y{}, Sx2y{}, Syy{};

        auto add_terms = [&](V e, V vy, V v1, V v2) {
            E += e;
            Sx1 += v1;
            Sx2 += v2;
            Sx1x1 += v1 * v1;
            Sx1x2 += v1 * v2;
            Sx2x2 += v2 * v2;
            Sy += vy;
            Sx1y += v1 * vy;
            Sx2y += v2 * vy;
            Syy += vy * vy;
        };
        // Rows where only lanes lo..hi are inside their windows.
        auto masked_rows = [&](std::int64_t k_from, std::int64_t k_to, std::int64_t kstart) {
            for (std::int64_t k = k_from; k <= k_to; ++k) {
                const double yk = y[k], x1k = x1[k], x2k = x2[k];
                if (!usable_bits(yk, x1k, x2k)) continue;
                const mask_t in = (lane >= splat<V>(static_cast<double>(k - base))) &
                                  (lane <= splat<V>(static_cast<double>(k - kstart)));
                add_terms((V)((mask_t)one & in), (V)((mask_t)splat<V>(yk) & in),
                          (V)((mask_t)splat<V>(x1k) & in), (V)((mask_t)splat<V>(x2k) & in));
            }
        };

        const std::int64_t kstart = base - window + 1;  // first row of lane 0
        const std::int64_t kend = base + W - 1;         // last row of the last lane
        // Every lane's window holds the rows from kstart + W - 1 to base.
        const std::int64_t full_from = kstart + W - 1, full_to = base;
        if (full_from <= full_to) {
            masked_rows(kstart, full_from - 1, kstart);
            for (std::int64_t k = full_from; k <= full_to; ++k) {
                const double yk = y[k], x1k = x1[k], x2k = x2[k];
                if (!usable_bits(yk, x1k, x2k)) continue;
                add_terms(one, splat<V>(yk), splat<V>(x1k), splat<V>(x2k));
            }
            masked_rows(full_to + 1, kend, kstart);
        } else {
            masked_rows(kstart, kend, kstart);
        }

        for (int L = 0; L < W; ++L) {
            window_sums s;
            s.E = E[L];
            s.Sx1 = Sx1[L];
            s.Sx2 = Sx2[L];
            s.Sx1x1 = Sx1x1[L];
            s.Sx1x2 = Sx1x2[L];
            s.Sx2x2 = Sx2x2[L];
            s.Sy = Sy[L];
            s.Sx1y = Sx1y[L];
            s.Sx2y = Sx2y[L];
            s.Syy = Syy[L];
            // E holds the exact count of usable rows: at most 2^31 - 1 ones.
            const auto j = static_cast<std::int32_t>(s.E);
            fit_window(s, j, m, ridge_lambda, y, x1, x2, base + L, out);
        }
    }
    return base;
}

}  // namespace
}  // namespace cpp_core::rolling_ols_detail
