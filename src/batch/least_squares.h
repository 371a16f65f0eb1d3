#pragma once
// Bounded nonlinear least squares for the calibrations: minimise
// 0.5 ||r(x)||^2 over lower <= x <= upper by Levenberg-Marquardt in its
// trust-region form (More 1978, the method of MINPACK's lmder).
//
// Each iteration takes the damped step
//     dx(mu) = argmin ||J dx + r||^2 + mu ||D dx||^2
// of the free parameters whose scaled length ||D dx|| is the trust radius
// (mu = 0, the Gauss-Newton step, when that one is shorter), from an SVD of
// J D^-1, never the normal equations, which square the Jacobian's condition
// number. D holds the largest column norms of the Jacobian seen so far
// (More's scaling, what SciPy calls x_scale="jac"), so that parameters of
// very different units are damped alike. The radius starts at ||D x0|| and
// is cut to a quarter of the step after a step the linear model predicted
// poorly (ratio of actual to predicted reduction below 1/4), doubled after
// a step on the boundary that did better than 3/4 of the prediction.
//
// Bounds by projection with an active set: a parameter on a bound whose
// gradient pushes it outwards is held there for the step. A step that leaves
// the box is cut back to 0.995 of the way to the first bound it meets (as
// SciPy's trust-region-reflective method does), so that one large early step
// cannot throw several parameters onto their bounds at once; when that
// leaves less than a tenth of the step, the step is clipped into the box
// instead, placing the parameters that block it on their bounds, where the
// active set takes them. A step is accepted when it lowers the cost; a trial
// point whose residuals are not finite counts as one that raised it.
//
// Stopping rules as SciPy's least_squares states them: ftol when a step
// lowered the cost by less than ftol times the cost and the model predicted
// it well (ratio > 1/4); xtol when a step's scaled norm ||D dx|| falls below
// xtol (xtol + ||x||); gtol when the largest component of the projected
// gradient J^T r falls below gtol; and the evaluation limit. The point
// returned is the last accepted one, the lowest cost seen.
#include <cstddef>
#include <functional>
#include <vector>

namespace cpp_core::batch {

// Why a fit stopped, numbered as SciPy's least_squares numbers its status
// (positive: converged). The two failures are our own.
enum class lsq_status : int {
    jacobian_not_finite = -2,   // the Jacobian at an accepted point held NaN or inf
    residuals_not_finite = -1,  // at the starting point
    max_evaluations = 0,        // the evaluation limit was reached
    gtol = 1,
    ftol = 2,
    xtol = 3,
    ftol_and_xtol = 4,
};

// SciPy's defaults would stop a noise-free surface short of 1e-10 relative;
// these are the calibrations' own.
struct lsq_tolerances {
    double ftol = 1e-12;
    double xtol = 1e-10;
    double gtol = 1e-12;
};

struct lsq_result {
    std::vector<double> x;
    std::vector<double> residuals;  // r(x)
    double cost;  // 0.5 ||r(x)||^2 (infinite when no finite residuals were reached)
    int nfev;     // evaluations of the residuals
    int njev;     // Jacobians the loop used (at the start and each accepted point), as
                  // SciPy counts them: the iterations
    lsq_status status;
};

// residuals(x, r, J): the m residuals at x into r and, when J is not null,
// the m x n Jacobian, row-major, into J.
using lsq_residuals = std::function<void(const double* x, double* r, double* J)>;

// The fit of m residuals in the n = x0.size() parameters from x0 (clipped into
// the bounds; lower[i] <= upper[i], either may be infinite). With
// jacobian_with_residuals every evaluation fills the Jacobian too (when it
// costs little beside the residuals), else the Jacobian is asked for only at
// accepted points. Polls stop_requested(1) after each evaluation and throws
// batch::cancelled when it is true. max_evaluations >= 1.
lsq_result least_squares(const lsq_residuals& residuals, std::ptrdiff_t m, std::vector<double> x0,
                         const double* lower, const double* upper, int max_evaluations,
                         bool jacobian_with_residuals, const lsq_tolerances& tolerances = {});

// Whether the status is a convergence (SciPy's status > 0).
inline bool lsq_converged(lsq_status s) { return static_cast<int>(s) > 0; }

}  // namespace cpp_core::batch
