#include "timeseries/gaussian_solve.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace cpp_core {

namespace {
// Absolute, not scaled by the entries: a pivot this small marks the system singular.
constexpr double singular_pivot = 1e-12;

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

std::int32_t gaussian_eliminate(double* a, std::ptrdiff_t lda, double* b, std::int32_t k,
                                std::int32_t* pivot_rows) {
    for (std::int32_t i = 0; i < k; ++i) {
        // Largest magnitude in column i; the first of equal rows wins, and a NaN
        // never compares greater, so it neither wins nor is displaced on the diagonal.
        double best = std::fabs(a[i * lda + i]);
        std::int32_t pivot = i;
        for (std::int32_t j = i + 1; j < k; ++j) {
            const double v = std::fabs(a[j * lda + i]);
            if (v > best) {
                best = v;
                pivot = j;
            }
        }
        if (singular_pivot > best) return i;
        double* ai = a + i * lda;
        if (pivot != i) {
            // Columns left of i are never read again (they hold the multipliers
            // of earlier steps), so only the active part of the rows moves.
            double* ap = a + pivot * lda;
            for (std::int32_t l = i; l < k; ++l) std::swap(ai[l], ap[l]);
            std::swap(b[i], b[pivot]);
        }
        if (pivot_rows) pivot_rows[i] = pivot;
        const double diagonal = ai[i];
        for (std::int32_t j = i + 1; j < k; ++j)
            eliminate_row(ai, a + j * lda, b[i], b[j], diagonal, i, k);
    }
    return k;
}

void back_substitute(const double* a, std::ptrdiff_t lda, double* b, std::int32_t k) {
    for (std::int32_t i = k - 1; i >= 0; --i) {
        const double* ai = a + i * lda;
        double u = 0.0;
        for (std::int32_t l = i + 1; l < k; ++l) u += ai[l] * b[l];
        b[i] = (b[i] - u) / ai[i];
    }
}

bool gaussian_solve(double* a, double* b, std::int32_t k, std::int32_t* pivot_rows) {
    if (gaussian_eliminate(a, k, b, k, pivot_rows) < k) return false;
    back_substitute(a, k, b, k);
    return true;
}

void gaussian_resolve(const double* a, std::ptrdiff_t lda, const std::int32_t* pivot_rows,
                      double* b, std::int32_t k) {
    for (std::int32_t i = 0; i < k; ++i) {
        const std::int32_t pivot = pivot_rows[i];
        if (pivot != i) std::swap(b[i], b[pivot]);
        for (std::int32_t j = i + 1; j < k; ++j) b[j] = b[j] - a[j * lda + i] * b[i];
    }
    back_substitute(a, lda, b, k);
}

}  // namespace cpp_core
