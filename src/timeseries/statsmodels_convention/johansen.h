#pragma once
// Johansen's (1988, 1991) reduced-rank test for the number of cointegrating
// relations among p series, with the sample conventions of statsmodels'
// coint_johansen:
//
//   det_order -1: no deterministic terms;
//   det_order  0: the levels demeaned, and a constant in the regressions;
//   det_order  1: the levels detrended (constant and linear trend), and a
//                 constant in the regressions;
//
// then Delta y_t and y_{t-1} each regressed on Delta y_{t-1} .. Delta y_{t-k}
// (and the constant), giving residuals R0 and R1 over T = n - 1 - k rows,
// S_ij = R_i'R_j / T, and the eigenvalues of S11^{-1} S10 S00^{-1} S01.
// With k = 0, statsmodels pairs Delta y_t with y_t; this routine keeps
// Johansen's y_{t-1} there too.
//
// Johansen, S. (1991), "Estimation and hypothesis testing of cointegration
// vectors in Gaussian vector autoregressive models", Econometrica 59(6),
// 1551-1580.
#include <cstdint>
#include <vector>

#include "timeseries/statsmodels_convention/unit_root_tests.h"

namespace cpp_core {

struct johansen_result {
    std::int64_t nobs = 0;        // T, the rows of the reduced-rank regression
    std::vector<double> eig;      // p eigenvalues, largest first
    std::vector<double> evec;     // p x p, row-major: column j is eigenvector j,
                                  // scaled to v'·S11·v = 1, first element >= 0
    std::vector<double> trace;    // -T·sum_{j >= r} log(1 - eig_j), r = 0 .. p-1
    std::vector<double> max_eig;  // -T·log(1 - eig_r)
};

// The fewest observations a basket of p series allows with k lagged
// differences: T = n - 1 - k must exceed the k·p + p (+1 with a constant)
// coefficients of each regression.
std::int64_t johansen_min_nobs(std::int32_t p, std::int32_t det_order, std::int32_t k);

// y holds p series one after another, each n contiguous finite values.
// too_short below johansen_min_nobs, constant_series when a series never
// changes. Other data whose moment matrices are singular (collinear series)
// give NaN values with status ok.
test_status johansen(const double* y, std::int32_t p, std::int64_t n, std::int32_t det_order,
                     std::int32_t k, johansen_result& out);

}  // namespace cpp_core
