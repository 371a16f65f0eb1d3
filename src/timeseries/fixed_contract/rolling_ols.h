#pragma once
// Rolling least squares of y on an intercept, x1 and x2 over a trailing window.
//
// Method: the normal equations of each window, solved through the adjugate of
// the 3x3 matrix. Accuracy checked against NumPy's lstsq: within
// 1e-9 + 1e-14 cond(A) relative; every instruction set matches the scalar
// loop bit for bit.
#include <cstdint>

#include "timeseries/simd_level.h"
#include "timeseries/strided_view.h"

namespace cpp_core {

// Where the five result series go: each pointer addresses n writable doubles.
struct rolling_ols_outputs {
    double* alpha;
    double* beta_B;
    double* beta_Index;
    double* yhat;
    double* r2;
};

// Throws std::runtime_error("Input arrays must have the same length") unless x1
// and x2 have as many elements as y. Callers run it before creating outputs.
void check_rolling_ols_lengths(const strided_view& y, const strided_view& x1,
                               const strided_view& x2);

// Fills all five outputs, which (like x1 and x2, see above) hold as many
// elements as y: quiet NaN first, then the fit of every window of
// `window` rows ending at row i that holds at least max(min_obs, 3) rows with
// finite y, x1 and x2. Each window is summed afresh in ascending row order, so
// every element is fixed to the last bit whichever instruction set runs it.
void rolling_ols(const strided_view& y, const strided_view& x1, const strided_view& x2,
                 std::int32_t window, std::int32_t min_obs, double ridge_lambda,
                 const rolling_ols_outputs& out);

// The level the vector kernels of rolling_ols run at on this processor.
simd_level rolling_ols_level();

namespace detail {

// rolling_ols with the vector kernels of `level`, which this processor must
// run (std::invalid_argument otherwise). Every level gives the bits of
// rolling_ols_scalar.
void rolling_ols_at(simd_level level, const strided_view& y, const strided_view& x1,
                    const strided_view& x2, std::int32_t window, std::int32_t min_obs,
                    double ridge_lambda, const rolling_ols_outputs& out);

// The plain one-window-at-a-time loop that every vector path must match bit
// for bit.
void rolling_ols_scalar(const strided_view& y, const strided_view& x1, const strided_view& x2,
                        std::int32_t window, std::int32_t min_obs, double ridge_lambda,
                        const rolling_ols_outputs& out);

}  // namespace detail

}  // namespace cpp_core
