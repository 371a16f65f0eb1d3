#pragma once
// Dense Gaussian elimination with partial pivoting, in place, for the small
// normal-equation systems of the unit-root regressions.
#include <cstdint>

namespace cpp_core {

// Solves A·x = b. `a` holds k rows of k doubles (row-major) and is overwritten
// by the elimination; `b` holds k doubles and receives the solution when the
// result is true. False means a pivot below 1e-12 in absolute value: the system
// is taken as singular and a and b are left partly reduced.
//
// When `pivot_rows` is given (k entries) it records the row exchanged at each
// step, and the multipliers are kept in the strict lower triangle of `a`, so
// that gaussian_resolve can carry another right-hand side through exactly the
// same operations.
bool gaussian_solve(double* a, double* b, std::int32_t k, std::int32_t* pivot_rows = nullptr);

// Solves for a further right-hand side `b` with the elimination that a
// successful gaussian_solve(a, ..., pivot_rows) left behind. Each operation on
// b is the one a fresh gaussian_solve of the original matrix would make, with
// the same operands in the same order, so the result is the same to the bit.
void gaussian_resolve(const double* a, const std::int32_t* pivot_rows, double* b, std::int32_t k);

}  // namespace cpp_core
