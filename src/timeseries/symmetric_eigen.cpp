/*
 * Factors a small symmetric matrix and solves with the factor, or diagonalises it by plane
 * rotations, all in place in the caller's arrays. The two solves divide by the diagonal of L, so
 * they need a factor for which cholesky_lower returned true. Running lower_solve and then
 * lower_transpose_solve on the same b solves A·X = B. jacobi_eigen is independent of the factor.
 */
#include "timeseries/symmetric_eigen.h"

#include <cmath>

namespace cpp_core {

// Builds L column by column from the lower triangle alone. For rows (4, 2) and (2, 5), L has rows
// (2, 0) and (1, 2). On false, a is left partly overwritten, so a caller that still needs A must
// keep a copy.
bool cholesky_lower(double* a, std::int32_t n) {
    for (std::int32_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (std::int32_t k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
        // The negated test also catches a NaN pivot, which compares false with everything.
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double ljj = std::sqrt(d);
        a[j * n + j] = ljj;
        for (std::int32_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (std::int32_t k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / ljj;
        }
        for (std::int32_t i = 0; i < j; ++i) a[i * n + j] = 0.0;
    }
    return true;
}

void lower_solve(const double* l, std::int32_t n, double* b, std::int32_t m) {
    for (std::int32_t c = 0; c < m; ++c)
        for (std::int32_t i = 0; i < n; ++i) {
            double s = b[i * m + c];
            // Rows k < i of b already hold the solution, so i must ascend.
            for (std::int32_t k = 0; k < i; ++k) s -= l[i * n + k] * b[k * m + c];
            b[i * m + c] = s / l[i * n + i];
        }
}

void lower_transpose_solve(const double* l, std::int32_t n, double* b, std::int32_t m) {
    for (std::int32_t c = 0; c < m; ++c)
        for (std::int32_t i = n - 1; i >= 0; --i) {
            double s = b[i * m + c];
            // Reads column i of L below the diagonal as row i of L', so no transpose is formed; i
            // descends because rows k > i must be solved first.
            for (std::int32_t k = i + 1; k < n; ++k) s -= l[k * n + i] * b[k * m + c];
            b[i * m + c] = s / l[i * n + i];
        }
}

void jacobi_eigen(double* a, std::int32_t n, double* values, double* vectors) {
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < n; ++j) {
            // The rotations below work on whole rows and columns, so both triangles must be
            // filled.
            if (j > i) a[i * n + j] = a[j * n + i];
            vectors[i * n + j] = i == j ? 1.0 : 0.0;
        }
    // Sweeps until the off-diagonal part is below rounding of the diagonal;
    // Jacobi converges quadratically, so a handful of sweeps do, and 64 is a
    // guard against a NaN that never compares small.
    for (int sweep = 0; sweep < 64; ++sweep) {
        double off = 0.0, diagonal = 0.0;
        for (std::int32_t i = 0; i < n; ++i) {
            diagonal += a[i * n + i] * a[i * n + i];
            for (std::int32_t j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
        }
        // Both sums are of squares, so the bound on the norms' ratio is 1e-32. A zero matrix stops
        // here too, as 0 > 0 is false.
        if (!(off > 1e-64 * diagonal)) break;
        for (std::int32_t p = 0; p < n - 1; ++p)
            for (std::int32_t q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (apq == 0.0) continue;
                // The rotation that zeroes a[p][q], with |t| <= 1 (the
                // smaller angle) for stability.
                const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
                // Equal diagonal entries give theta = 0 and must still rotate, hence t = 1 there:
                // rows (2, 1) and (1, 2) become the diagonal 1, 3.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) /
                                 (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
                const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c;
                for (std::int32_t k = 0; k < n; ++k) {  // columns p and q
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                // Must follow the column pass, whose updated entries it reads; together they form
                // J'·A·J.
                for (std::int32_t k = 0; k < n; ++k) {  // rows p and q
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                // Set exactly, since rounding may leave a residue.
                a[p * n + q] = 0.0;
                a[q * n + p] = 0.0;
                // Only columns turn here, which keeps column i of vectors paired with a[i][i].
                for (std::int32_t k = 0; k < n; ++k) {
                    const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
                    vectors[k * n + p] = c * vkp - s * vkq;
                    vectors[k * n + q] = s * vkp + c * vkq;
                }
            }
    }
    for (std::int32_t i = 0; i < n; ++i) values[i] = a[i * n + i];
}

}  // namespace cpp_core
