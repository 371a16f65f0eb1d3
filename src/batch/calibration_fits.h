#pragma once
// Whole calibrations in the compiled layer: the least-squares iterations of
// batch/least_squares.h over the residuals and Jacobians of
// batch/calibration.h, with no call back into Python between iterations.
#include <cstddef>
#include <vector>

#include "batch/calibration.h"
#include "batch/least_squares.h"

namespace cpp_core::batch {

// Where one fit ended (its parameters are written beside).
struct fit_outcome {
    double cost;  // 0.5 sum of squared (scaled) residuals
    int nfev;
    int njev;
    lsq_status status;
};

// m smiles of n quotes each: strikes, market vols and residual scales
// row-major m x n, a forward and an expiry per smile.
struct sabr_smiles {
    std::ptrdiff_t m, n;
    const double* F;
    const double* T;
    const double* K;
    const double* vols;
    const double* scales;
};

// Step of the central difference by beta when beta is fitted (about the cube
// root of the double precision: truncation and rounding errors near 1e-10
// relative).
inline constexpr double sabr_beta_step = 6e-6;

// Each smile fitted on its own, from its row of starts, the smiles spread
// over the threads (a smile's fit never depends on another's, nor on the
// thread count). Fixed beta: starts and x rows of (alpha, rho, nu) within
// lower and upper (three each). Fitted beta (fit_beta): rows of (alpha, rho,
// nu, beta), beta within [0, 1] and started from the row's fourth value; the
// optimiser moves the level a = alpha F^(beta - 1) (about the ATM volatility)
// in place of alpha, whose scale F^(1 - beta) bends the valley along which
// beta and rho trade off, and lower and upper bound (a, rho, nu). Its column
// by beta is a central difference (one-sided at the ends of [0, 1]).
void sabr_fits(const sabr_smiles& smiles, const double* starts, double beta, bool fit_beta,
               const double* lower, const double* upper, int max_evaluations, double* x,
               fit_outcome* outcomes);

// A Heston fit's result: the outcome, the parameters and, when the accurate
// pricer's nodes could be built there, the discounted prices at them
// (bit for bit heston_price(method="accurate")).
struct heston_fit_result {
    fit_outcome outcome;
    std::vector<double> x;
    std::vector<double> prices;  // empty when there are no nodes at x
};

// Least squares on the accurate pricer's nodes held fixed (see
// batch/heston_fit_nodes.h), in rounds: the nodes are built at the start of
// a round and again at its result, and a round that ends where the rebuilt
// nodes change some residual by more than heston_rebuilt_agreement starts
// the next from there, at most heston_max_rounds rounds and max_evaluations
// evaluations in all. A start outside the nodes' domain is fitted with the
// nodes rebuilt at every evaluation instead.
heston_fit_result heston_fit(const heston_quotes& quotes, const vol_targets& target,
                             const double* x0, const double* lower, const double* upper,
                             int max_evaluations);

// Volatility units, weighted: far below the noise of any quote, and below
// what moves the parameters by 1e-6 relative.
inline constexpr double heston_rebuilt_agreement = 1e-11;
inline constexpr int heston_max_rounds = 6;

}  // namespace cpp_core::batch
