#include "timeseries/gaussian_solve.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace cpp_core {

namespace {
// Absolute, not scaled by the entries: a pivot this small marks the system singular.
constexpr double singular_pivot = 1e-12;

// b[i] = (b[i] - sum_{l>i} U[i][l]·b[l]) / U[i][i], the sum formed from 0.0 in
// increasing l.
void back_substitute(const double* a, double* b, std::int32_t k) {
    for (std::int32_t i = k - 1; i >= 0; --i) {
        const double* ai = a + static_cast<std::ptrdiff_t>(i) * k;
        double u = 0.0;
        for (std::int32_t l = i + 1; l < k; ++l) u += ai[l] * b[l];
        b[i] = (b[i] - u) / ai[i];
    }
}

// Row j -= f·row i with f = A[j][i] / A[i][i], from column i+1 on (the rows are
// distinct, hence the restrict). Column i below the diagonal is not read by the
// elimination any more (its reduced value would be A[j][i] - f·A[i][i]), so f
// is kept there instead, for gaussian_resolve.
void eliminate_row(const double* __restrict ai, double* __restrict aj, double bi, double& bj,
                   double diagonal, std::int32_t i, std::int32_t k) {
    const double f = aj[i] / diagonal;
    bj = bj - f * bi;
    for (std::int32_t l = i + 1; l < k; ++l) aj[l] = aj[l] - f * ai[l];
    aj[i] = f;
}

}  // namespace

bool gaussian_solve(double* a, double* b, std::int32_t k, std::int32_t* pivot_rows) {
    for (std::int32_t i = 0; i < k; ++i) {
        // Largest magnitude in column i; the first of equal rows wins, and a NaN
        // never compares greater, so it neither wins nor is displaced on the diagonal.
        double best = std::fabs(a[static_cast<std::ptrdiff_t>(i) * k + i]);
        std::int32_t pivot = i;
        for (std::int32_t j = i + 1; j < k; ++j) {
            const double v = std::fabs(a[static_cast<std::ptrdiff_t>(j) * k + i]);
            if (v > best) {
                best = v;
                pivot = j;
            }
        }
        if (singular_pivot > best) return false;
        double* ai = a + static_cast<std::ptrdiff_t>(i) * k;
        if (pivot != i) {
            // Columns left of i are never read again (they hold the multipliers
            // of earlier steps), so only the active part of the rows moves.
            double* ap = a + static_cast<std::ptrdiff_t>(pivot) * k;
            for (std::int32_t l = i; l < k; ++l) std::swap(ai[l], ap[l]);
            std::swap(b[i], b[pivot]);
        }
        if (pivot_rows) pivot_rows[i] = pivot;
        const double diagonal = ai[i];
        for (std::int32_t j = i + 1; j < k; ++j)
            eliminate_row(ai, a + static_cast<std::ptrdiff_t>(j) * k, b[i], b[j], diagonal, i, k);
    }
    back_substitute(a, b, k);
    return true;
}

void gaussian_resolve(const double* a, const std::int32_t* pivot_rows, double* b, std::int32_t k) {
    for (std::int32_t i = 0; i < k; ++i) {
        const std::int32_t pivot = pivot_rows[i];
        if (pivot != i) std::swap(b[i], b[pivot]);
        for (std::int32_t j = i + 1; j < k; ++j)
            b[j] = b[j] - a[static_cast<std::ptrdiff_t>(j) * k + i] * b[i];
    }
    back_substitute(a, b, k);
}

}  // namespace cpp_core
