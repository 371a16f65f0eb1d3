#pragma once
// Rolling least squares of y on any number of regressors (and a constant)
// over a trailing window, at a cost per row that does not depend on the
// window's length.
#include <cstdint>
#include <vector>

#include "timeseries/strided_view.h"

namespace cpp_core {

struct statsmodels_rolling_ols_outputs {
    double* coefficients;  // n rows of (constant + k) doubles, the constant first
    double* r2;            // n
    double* fitted;        // n
    std::int64_t* nobs;    // n: usable rows in the window ending at each row
    double* bse;           // n rows shaped as coefficients: standard errors
    double* tvalues;       // n rows shaped as coefficients: coefficient / standard error
};

// Row i is fitted on the usable rows (y and every x finite) among
// i - window + 1 .. i when i >= window - 1 and at least min_obs rows are usable;
// other rows hold NaN (nobs is given for every row). `ridge` >= 0 is added to
// the diagonal of the centred cross-product matrix of the regressors (the
// constant is not penalised). r2 = 1 - SSE/SST of the fitted coefficients;
// with a constant it is 1.0 when y does not vary within the window.
// With `expanding`, the rows before window - 1 are fitted too, on the usable
// rows 0 .. i (statsmodels' RollingOLS(expanding=True)).
//
// bse are the ordinary least-squares standard errors, sqrt of the diagonal of
// s2 (X'X)^-1 with s2 = SSE / (nobs - p) over the window's usable rows and p
// the number of coefficients (statsmodels' nonrobust covariance); tvalues are
// the coefficients over them. Both are NaN where there is no fit, where
// nobs <= p (no residual degree of freedom) and for a penalised fit (ridge > 0).
//
// The window's sums are kept about a reference row that is renewed, with an
// exact recomputation of the sums, every `window` rows; in between each row
// adds one row's products and removes one. The products are of deviations
// from a nearby data row, so they carry the spread of the data, not its level,
// and the running error stays a few rounding errors of the window's own sums.
//
// One and two regressors take a kernel of their own: the same sums, solved in
// closed form (Cramer's rule on the centred cross products). Its results are
// not bit for bit those of the general path (which solves by elimination on
// the unit-diagonal scaled matrix); both are within a few units of
// 1e-16 cond(C) of an exact per-window solve, C the centred cross products
// (the tests hold 1e-9 relative against a 40-digit solve at levels up to 1e6
// and spreads from 1e-6 to 1e6).
void statsmodels_rolling_ols(const strided_view& y, const std::vector<strided_view>& x,
                             std::int64_t window, std::int64_t min_obs, double ridge, bool constant,
                             bool expanding, const statsmodels_rolling_ols_outputs& out);

// The rows fall into pieces whose fits depend on no other piece: piece 0 the
// rows before window - 1, piece q >= 1 the rows window - 1 + (q - 1) window
// onwards, up to window of them, whose sums are rebuilt at the piece's first
// row. So pieces computed apart, in any order or on any thread, give the bits
// of the whole call. The number of pieces of n rows:
std::int64_t statsmodels_rolling_ols_piece_count(std::int64_t n, std::int64_t window);

// statsmodels_rolling_ols on the rows of pieces [first_piece, end_piece) only.
// Returns false, with those rows unfinished, when stop_requested() asked it to
// stop.
bool statsmodels_rolling_ols_pieces(const strided_view& y, const std::vector<strided_view>& x,
                                    std::int64_t window, std::int64_t min_obs, double ridge,
                                    bool constant, bool expanding,
                                    const statsmodels_rolling_ols_outputs& out,
                                    std::int64_t first_piece, std::int64_t end_piece);

}  // namespace cpp_core
