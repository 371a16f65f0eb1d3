#pragma once
// Dense Gaussian elimination with partial pivoting, in place, for the small
// normal-equation systems of the unit-root regressions.
//
// Matrices are row-major with a row stride (leading dimension) `lda` >= k, so
// that a leading k x k block of a larger matrix can be worked on where it lies.
#include <cstddef>
#include <cstdint>

namespace cpp_core {

// Forward elimination of A·x = b: for each column i, the first row of largest
// magnitude from i down becomes the pivot (recorded in pivot_rows[i] when
// pivot_rows is given), its active part is exchanged with row i, and every row
// below is reduced by it, the multiplier kept in the strict lower triangle.
// Returns the number of columns eliminated: k, or the first column whose pivot
// is below 1e-12 in absolute value (the system is then singular and a and b
// are left partly reduced).
std::int32_t gaussian_eliminate(double* a, std::ptrdiff_t lda, double* b, std::int32_t k,
                                std::int32_t* pivot_rows);

// b[i] = (b[i] - sum_{l>i} U[i][l]·b[l]) / U[i][i] for i = k-1 down to 0, the
// sum formed from 0.0 in increasing l, with U the upper triangle of a.
void back_substitute(const double* a, std::ptrdiff_t lda, double* b, std::int32_t k);

// Solves A·x = b. `a` holds k rows of k doubles and is overwritten by the
// elimination; `b` holds k doubles and receives the solution when the result
// is true. False means a pivot below 1e-12 in absolute value: the system is
// taken as singular and a and b are left partly reduced.
//
// When `pivot_rows` is given (k entries) it records the row exchanged at each
// step, and the multipliers are kept in the strict lower triangle of `a`, so
// that gaussian_resolve can carry another right-hand side through exactly the
// same operations.
bool gaussian_solve(double* a, double* b, std::int32_t k, std::int32_t* pivot_rows = nullptr);

// Solves for a further right-hand side `b` with the elimination that a
// successful gaussian_eliminate(a, lda, ..., pivot_rows) left behind. Each
// operation on b is the one a fresh gaussian_solve of the original matrix would
// make, with the same operands in the same order, so the result is the same to
// the bit.
void gaussian_resolve(const double* a, std::ptrdiff_t lda, const std::int32_t* pivot_rows,
                      double* b, std::int32_t k);

// The same for a matrix of k rows of k doubles.
inline void gaussian_resolve(const double* a, const std::int32_t* pivot_rows, double* b,
                             std::int32_t k) {
    gaussian_resolve(a, k, pivot_rows, b, k);
}

}  // namespace cpp_core
