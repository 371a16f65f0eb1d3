#include "batch/least_squares.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "batch/thread_pool.h"

namespace cpp_core::batch {

namespace {

using matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using vector = Eigen::VectorXd;
using matrix_view = Eigen::Map<matrix>;
using vector_view = Eigen::Map<vector>;

constexpr double infinity = std::numeric_limits<double>::infinity();
// The radius shrinks to a quarter of the step when the cost fell by less
// than a quarter of what the linear model predicted (SciPy's bar for ftol
// too), and doubles when a step on the boundary did better than three
// quarters of it.
constexpr double poor_ratio = 0.25;
constexpr double good_ratio = 0.75;
// A step cut back at a bound stops this share short of it (SciPy's theta);
// below cut_back_floor of the step left, the step is clipped instead.
constexpr double step_back = 0.995;
constexpr double cut_back_floor = 0.1;
// Bisections of the damping: each halves the bracket of mu, whose ends
// start some thirty binary orders apart; 100 leave it exact to rounding.
constexpr int damping_bisections = 100;

bool all_finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double a) { return std::isfinite(a); });
}

double half_squared_norm(const std::vector<double>& r) {
    if (!all_finite(r)) return infinity;
    double sum = 0.0;
    for (const double v : r) sum += v * v;
    return 0.5 * sum;
}

// D_j = max(D_j, ||J_:j||), a zero column counting as one.
void update_scaling(const matrix_view& J, vector& D) {
    for (Eigen::Index j = 0; j < J.cols(); ++j) {
        const double norm = J.col(j).norm();
        D(j) = std::getenv("LSQ_D") ? (norm > 0.0 ? norm : 1.0)
                                    : std::max(D(j), norm > 0.0 ? norm : 1.0);
    }
}

// The largest t <= 1 with x + t step inside the box (x inside).
double fraction_inside(const std::vector<double>& x, const vector& step, const double* lower,
                       const double* upper) {
    double t = 1.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto j = static_cast<Eigen::Index>(i);
        if (x[i] + step(j) > upper[i]) t = std::min(t, (upper[i] - x[i]) / step(j));
        if (x[i] + step(j) < lower[i]) t = std::min(t, (lower[i] - x[i]) / step(j));
    }
    return t;
}

// The damped step of the scaled problem from the SVD J_h = U S V^T: the
// least-squares step when its norm is within the radius, else the step
//     p(mu) = -V diag(s / (s^2 + mu)) U^T r
// whose norm equals the radius (||p(mu)|| falls as mu grows, so a bisection
// finds it). ur holds U^T r.
vector damped_step(const Eigen::BDCSVD<Eigen::MatrixXd>& svd, const vector& ur, double radius) {
    const vector& s = svd.singularValues();
    const double cutoff = s.size() > 0 ? s(0) * 1e-15 * static_cast<double>(s.size()) : 0.0;
    auto coefficients = [&](double mu) {
        vector c = vector::Zero(s.size());
        for (Eigen::Index i = 0; i < s.size(); ++i)
            if (s(i) > cutoff) c(i) = -s(i) * ur(i) / (s(i) * s(i) + mu);
        return c;
    };
    vector c = coefficients(0.0);
    if (c.norm() > radius) {
        // ||p(mu)|| <= ||J_h^T r|| / mu, so mu = ||J_h^T r|| / radius is too much.
        double low = 0.0, high = s.cwiseProduct(ur.head(s.size())).norm() / radius;
        for (int i = 0; i < damping_bisections && high > low; ++i) {
            const double mu = 0.5 * (low + high);
            (coefficients(mu).norm() > radius ? low : high) = mu;
        }
        c = coefficients(high);
    }
    return svd.matrixV() * c;
}

}  // namespace

lsq_result least_squares(const lsq_residuals& residuals, std::ptrdiff_t m, std::vector<double> x0,
                         const double* lower, const double* upper, int max_evaluations,
                         bool jacobian_with_residuals, const lsq_tolerances& tolerances) {
    const auto n = static_cast<Eigen::Index>(x0.size());
    const auto rows = static_cast<std::size_t>(m);
    for (Eigen::Index i = 0; i < n; ++i) x0[i] = std::min(std::max(x0[i], lower[i]), upper[i]);
    lsq_result out{
        std::move(x0), std::vector<double>(rows), infinity, 0, 0, lsq_status::max_evaluations};
    std::vector<double>& x = out.x;
    std::vector<double>& r = out.residuals;
    std::vector<double> J(rows * static_cast<std::size_t>(n));
    std::vector<double> trial(x.size()), r_trial(rows),
        J_trial(jacobian_with_residuals ? J.size() : 0);
    std::vector<double> scratch(rows);
    const matrix_view jac(J.data(), m, n);

    // One evaluation of the residuals (and the Jacobian when jac_out is not
    // null), counted and followed by a poll of the caller's watch.
    auto evaluate = [&](const std::vector<double>& at, std::vector<double>& r_out,
                        double* jac_out) {
        residuals(at.data(), r_out.data(), jac_out);
        ++out.nfev;
        if (stop_requested(1)) throw cancelled{};
    };
    // The Jacobian alone at an accepted point.
    auto jacobian_at = [&](const std::vector<double>& at) {
        residuals(at.data(), scratch.data(), J.data());
        ++out.njev;
        if (stop_requested(0)) throw cancelled{};
    };

    evaluate(x, r, jacobian_with_residuals ? J.data() : nullptr);
    out.cost = half_squared_norm(r);
    if (!std::isfinite(out.cost)) {
        out.status = lsq_status::residuals_not_finite;
        return out;
    }
    if (jacobian_with_residuals) ++out.njev;
    else jacobian_at(x);
    if (!all_finite(J)) {
        out.status = lsq_status::jacobian_not_finite;
        return out;
    }
    vector D = vector::Zero(n);
    update_scaling(jac, D);
    // SciPy's first radius: the scaled norm of the start.
    double radius = vector_view(x.data(), n).cwiseProduct(D).norm();
    if (!(radius > 0.0) || !std::isfinite(radius)) radius = 1.0;
    std::vector<Eigen::Index> free;
    free.reserve(x.size());

    for (;;) {
        const vector g = jac.transpose() * vector_view(r.data(), m);
        // Held: on a bound, with the gradient pushing outwards.
        free.clear();
        double g_norm = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) {
            const bool held = (x[i] <= lower[i] && g(i) > 0.0) || (x[i] >= upper[i] && g(i) < 0.0);
            if (held) continue;
            free.push_back(i);
            g_norm = std::max(g_norm, std::abs(g(i)));
        }
        if (g_norm < tolerances.gtol) {
            out.status = lsq_status::gtol;
            return out;
        }
        if (out.nfev >= max_evaluations) {
            out.status = lsq_status::max_evaluations;
            return out;
        }
        // The scaled Jacobian of the free parameters, J_free D_free^-1, and
        // its SVD, shared by every trial step of this iteration.
        const auto k = static_cast<Eigen::Index>(free.size());
        Eigen::MatrixXd scaled(m, k);
        for (Eigen::Index c = 0; c < k; ++c) {
            const Eigen::Index i = free[static_cast<std::size_t>(c)];
            scaled.col(c) = jac.col(i) / D(i);
        }
        const Eigen::BDCSVD<Eigen::MatrixXd> svd(scaled, Eigen::ComputeThinU | Eigen::ComputeThinV);
        const vector ur = svd.matrixU().transpose() * vector_view(r.data(), m);
        const double x_norm = vector_view(x.data(), n).norm();
        for (;;) {
            const vector step_h = damped_step(svd, ur, radius);
            vector step = vector::Zero(n);
            for (Eigen::Index c = 0; c < k; ++c) {
                const Eigen::Index i = free[static_cast<std::size_t>(c)];
                const double move = step_h(c) / D(i);
                step(i) = std::isfinite(move) ? move : 0.0;
            }
            // A step that leaves the box is cut back to just short of the
            // first bound it meets, so that one large early step does not
            // throw several parameters onto their bounds at once; when that
            // leaves less than cut_back_floor of it, the parameters that
            // block it are placed on their bounds instead (clipped), where
            // the active set holds them if the gradient still pushes out.
            const double fraction = fraction_inside(x, step, lower, upper);
            trial = x;
            for (Eigen::Index i = 0; i < n; ++i) {
                const double to = fraction >= cut_back_floor
                                      ? x[i] + std::min(1.0, step_back * fraction) * step(i)
                                      : x[i] + step(i);
                trial[i] = std::min(std::max(to, lower[i]), upper[i]);
                step(i) = trial[i] - x[i];
            }
            const vector Js = jac * step;
            const double predicted = -(g.dot(step) + 0.5 * Js.squaredNorm());
            evaluate(trial, r_trial, jacobian_with_residuals ? J_trial.data() : nullptr);
            const double trial_cost = half_squared_norm(r_trial);
            const double actual = out.cost - trial_cost;  // -inf for a point without residuals
            const double ratio = predicted > 0.0 ? actual / predicted : (actual > 0.0 ? 0.5 : -1.0);
            const double step_norm = step.cwiseProduct(D).norm();
            const bool ftol_met = actual < tolerances.ftol * out.cost && ratio > poor_ratio;
            const bool xtol_met = step_norm < tolerances.xtol * (tolerances.xtol + x_norm);
            if (ratio < poor_ratio) radius = poor_ratio * step_norm;
            else if (ratio > good_ratio && step_norm > 0.95 * radius) radius *= 2.0;
            const bool accepted = actual > 0.0;
            if (accepted) {
                x.swap(trial);
                r.swap(r_trial);
                out.cost = trial_cost;
                if (jacobian_with_residuals) {
                    std::copy(J_trial.begin(), J_trial.end(), J.begin());
                    ++out.njev;
                } else {
                    jacobian_at(x);
                }
                if (!all_finite(J)) {
                    out.status = lsq_status::jacobian_not_finite;
                    return out;
                }
                update_scaling(jac, D);
            }
            if (ftol_met || xtol_met) {
                out.status = ftol_met && xtol_met ? lsq_status::ftol_and_xtol
                             : ftol_met           ? lsq_status::ftol
                                                  : lsq_status::xtol;
                return out;
            }
            if (accepted) break;
            if (out.nfev >= max_evaluations) {
                out.status = lsq_status::max_evaluations;
                return out;
            }
        }
    }
}

}  // namespace cpp_core::batch
