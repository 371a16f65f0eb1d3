#pragma once
// Small dense symmetric problems: the Cholesky factor of a positive definite
// matrix, triangular solves with it, and the eigen-decomposition of a
// symmetric matrix by cyclic Jacobi rotations (Golub and Van Loan, Matrix
// Computations, 4th ed., sections 4.2 and 8.5). Matrices are row-major n x n;
// n is a basket's number of series, a dozen at most in practice, where
// Jacobi's accuracy (small eigenvalues to a few ulps of the largest) matters
// more than its O(n^3) sweeps.
#include <cstdint>

namespace cpp_core {

// Overwrites the lower triangle of a with L, A = L·L' (the strict upper
// triangle is set to zero). False when A is not positive definite (a pivot
// not above zero or not finite).
bool cholesky_lower(double* a, std::int32_t n);

// Solves L·X = B in place for the m columns of B (n x m, row-major).
void lower_solve(const double* l, std::int32_t n, double* b, std::int32_t m);

// Solves L'·X = B in place for the m columns of B (n x m, row-major).
void lower_transpose_solve(const double* l, std::int32_t n, double* b, std::int32_t m);

// Eigenvalues of the symmetric a (its lower triangle is read; a is
// overwritten) into values, and the orthonormal eigenvectors into the
// columns of vectors (n x n), in the order the rotations leave them.
void jacobi_eigen(double* a, std::int32_t n, double* values, double* vectors);

}  // namespace cpp_core
