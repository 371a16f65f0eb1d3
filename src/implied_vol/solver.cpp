#include "implied_vol/solver.h"

#include <array>
#include <cmath>

#include "implied_vol/bracket_points.h"
#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"
#include "implied_vol/horner.h"
#include "implied_vol/normal_quantile.h"
#include "implied_vol/normalised_black.h"
#include "implied_vol/rational_cubic.h"

namespace cpp_core {

namespace {

// Below these log-moneyness values the low- and high-price objectives are
// curved enough that a fourth-order step pays for itself.
constexpr double low_price_fourth_order_below = -190.0;
constexpr double high_price_fourth_order_below = -580.0;

// The range of y in which 1 - erfcx(y) comes from its own rational form.
constexpr double erfcx_complement_rational_from = -0.2;
constexpr double erfcx_complement_rational_to = one_third;

// 1/b'(s): the reciprocal of the normalised vega.
inline double inverse_vega(double x, double s) {
    const double hs = s * 0.5;
    const double xs = x / s;
    return std::exp((hs * hs + xs * xs) * 0.5) * sqrt_two_pi;
}

// Up to two Householder steps s += step(s); the second is skipped when the
// first was already below s * 2^-52. A NaN makes the test fail at once.
template <class Step>
inline double refine(double s, Step step) {
    double delta = -dbl_max;
    for (int n = 0; n < 2 && std::fabs(delta) > s * dbl_epsilon; ++n) {
        delta = step(s);
        s = s + delta;
    }
    return s;
}

// Householder steps from the Newton step nu and the objective's derivative
// ratios J (second over first) and I (third over first); G is the fourth-order
// ratio. The groupings are part of the result.
inline double householder_denominator(double nu, double J, double I) {
    return ((I * nu) * one_sixth + J) * nu + 1.0;
}

inline double third_order_step(double nu, double J, double N) {
    return (((J * 0.5) * nu + 1.0) / N) * nu;
}

inline double fourth_order_step(double nu, double J, double I, double G, double N) {
    const double D =
        ((((G * nu) * one_24th) + ((J * J) * 0.25 + I * one_third)) * nu + J * 1.5) * nu + 1.0;
    return (N / D) * nu;
}

// Third-order step on beta - b(s).
inline double plain_refinement(double beta, double x, double b_max, double guess) {
    return refine(guess, [beta, x, b_max](double s) {
        const double b = normalised_price(x, s, b_max);
        const double m = (x / s) * (x / s);
        const double nu = (beta - b) * inverse_vega(x, s);    // the Newton step
        const double k = m / s - s * 0.25;                    // b''/b'
        const double H = k * k - ((m / s) / s) * 3.0 - 0.25;  // b'''/b'
        return third_order_step(nu, k, householder_denominator(nu, k, H));
    });
}

// Step on 1/ln b(s) - 1/ln beta, nearly linear in s where b is tiny: ln b is
// taken from the split form, so it stays finite where b underflows.
inline double low_price_refinement(double beta, double x, double guess) {
    const double log_beta = std::log(beta);
    return refine(guess, [log_beta, x](double s) {
        const auto [L, Y] = normalised_price_split(x, s);
        const double lambda = std::log(Y) + L;  // ln b(s)
        const double c = 1.0 / lambda;
        const double rho = 1.0 / Y;  // b'/b
        const double nu = (((log_beta - lambda) * lambda) / log_beta) / rho;
        const double m3 = ((x / s) * (x / s)) / s;
        const double k = m3 - s * 0.25;
        const double H = k * k - (m3 / s) * 3.0 - 0.25;
        const double lambda1 = (c + c) + 1.0;
        const double Q = (c * 6.0) * (c + 1.0);
        const double J = k - rho * lambda1;  // second-derivative ratio
        const double I = ((Q + 2.0) * (rho * rho) + H) - ((rho * k) * 3.0) * lambda1;  // third
        const double N = householder_denominator(nu, J, I);
        if (x < low_price_fourth_order_below) {
            const double G = (((H - 0.5) * k - (2.0 * (k - 2.0 / s)) * ((m3 / s) * 3.0)) -
                              ((((c * 24.0 + 36.0) * c + 22.0) * c + 6.0) * (rho * rho) -
                               (Q * 6.0 + 12.0) * (rho * k)) *
                                  rho) -
                             (((rho * k) * k) * 3.0) * lambda1 - ((H * rho) * 4.0) * lambda1;
            return fourth_order_step(nu, J, I, G, N);
        }
        return third_order_step(nu, J, N);
    });
}

// Step on ln((b_max - beta)/(b_max - b(s))): near b_max the gap to the supremum,
// not the price, carries the information, and (b_max - b)'s logarithmic
// derivative comes from two erfcx terms without cancellation.
inline double high_price_refinement(double beta, double x, double b_max, double guess) {
    const double gap = b_max - beta;
    return refine(guess, [gap, x](double s) {
        const double hs = s * 0.5;
        const double xs = x / s;
        const double Sx =
            erfcx_kernel((hs - xs) * inv_sqrt_two) + erfcx_kernel((hs + xs) * inv_sqrt_two);
        const double w = sqrt_two_over_pi / Sx;  // b'/(b_max - b)
        const double m = xs * xs;
        const double m3 = m / s;
        const double k = m3 - s * 0.25;
        const double M3 = (m3 / s) * 3.0;
        const double H = k * k - M3 - 0.25;
        const double vega = std::exp((hs * hs + m) * (-0.5)) * inv_sqrt_two_pi;
        const double nu = -std::log(gap / (vega / w)) / w;
        const double J = w + k;
        const double I = ((w + w) + k * 3.0) * w + H;
        const double N = householder_denominator(nu, J, I);  // nu * I == I * nu exactly
        if (x < high_price_fourth_order_below) {
            const double G = ((((k + k) + w) * (w * 6.0) + (k * 3.0) * k) + H * 4.0) * w +
                             ((H - 0.5) * k - (2.0 * (k - 2.0 / s)) * M3);
            return fourth_order_step(nu, J, I, G, N);
        }
        return third_order_step(nu, J, N);
    });
}

// Initial guess below b_l through the lower map
//   f_low(s) = (2 pi/(3 sqrt 3)) |x| Phi(-|x|/(sqrt(3) s))^3,
// which is nearly linear in the price there; interpolated on [0, b_l] with
// unit slope at 0 and the map's own slope and curvature at b_l.
inline double lowest_region_guess(double beta, double x, double s_l, double b_l) {
    const double ax = std::fabs(x);
    const double z = (ax * inv_sqrt_three) / s_l;
    const double z2 = z * z;
    const double sl2 = s_l * s_l;
    const double P = erfc_kernel(z * inv_sqrt_two) * 0.5;  // Phi(-z)
    const double f_l = ((P * P) * P) * (ax * lower_map_scale);
    const double d1 = std::exp((s_l * 0.125) * s_l + z2) * ((z2 * two_pi) * (P * P));
    const double phi_z = std::exp((z * (-0.5)) * z) * inv_sqrt_two_pi;
    const double A =
        (((sl2 * 3.0) * (sl2 - 8.0) - (x * 8.0) * x) * P) / phi_z + (s_l * eight_sqrt_three) * ax;
    const double B = ((z2 * pi_over_six) / (sl2 * s_l)) * P;
    const double d2 = A * B * std::exp(0.25 * sl2 + (z2 + z2));
    const double mu = control_parameter_fit_right(0.0, b_l, 0.0, f_l, 1.0, d1, d2, true);
    double f = rational_cubic_value(beta, 0.0, b_l, 0.0, f_l, 1.0, d1, mu);
    if (!(f > 0.0)) {
        // The quadratic through (0, 0) with unit slope and through (b_l, f_l).
        const double u = beta / b_l;
        f = ((1.0 - u) * b_l + u * f_l) * u;
    }
    // Invert the map.
    const double g = (std::cbrt(f) * inv_cbrt_lower_map_scale) / std::cbrt(ax);
    return std::fabs(x / (normal_quantile(g) * sqrt_three));
}

// Initial guess above b_u through the upper map f_up(s) = Phi(-s/2), which
// falls to 0 with slope -1/2 at b_max; interpolated on [b_u, b_max].
inline double upper_region_guess(double beta, double x, double b_max, double s_u, double b_u) {
    const double m_u = (x / s_u) * (x / s_u);
    const double f_u = erfc_kernel(s_u * inv_two_sqrt_two) * 0.5;  // Phi(-s_u/2)
    const double d1 = std::exp(m_u * 0.5) * (-0.5);
    const double d2 = ((std::exp((s_u * 0.125) * s_u + m_u) * sqrt_half_pi) * m_u) / s_u;
    double f = 0.0;
    const bool curvature_usable = -sqrt_dbl_max_value < d2 && d2 < sqrt_dbl_max_value;
    if (curvature_usable) {
        const double mu = control_parameter_fit_left(b_u, b_max, f_u, 0.0, d1, -0.5, d2, true);
        f = rational_cubic_value(beta, b_u, b_max, f_u, 0.0, d1, -0.5, mu);
    }
    if (!curvature_usable || f <= 0.0) {
        // The quadratic through (b_u, f_u) and (b_max, 0) with slope -1/2 at b_max.
        const double u = (beta - b_u) / (b_max - b_u);
        f = (((b_max - b_u) * 0.5) * u + (1.0 - u) * f_u) * (1.0 - u);
    }
    return normal_quantile(f) * (-2.0);
}

}  // namespace

double detail::erfcx_complement(double y) {
    if (y >= erfcx_complement_rational_from && y <= erfcx_complement_rational_to) {
        // Near 0, 1 - erfcx(y) cancels; a rational form in y keeps it accurate.
        // clang-format off
        static constexpr std::array p{0.014069285713634565, 0.1406918874460965, 0.5768900120887374,
                                      1.1514967181784757, 1.0000000000000002};
        static constexpr std::array q{0.012463320728346347, 0.1358008134514386,
                                      0.6248608165864026,   1.5089908593742722,
                                      1.9037494962421564,   1.0};
        // clang-format on
        return (two_over_sqrt_pi - (horner(p, y) * y) / horner(q, y)) * y;
    }
    return 1.0 - erfcx_kernel(y);
}

namespace {

// One walk through the regions serves the solve and the region query alike:
// with Classify, the walk stores the region in *region and stops as soon as
// it is chosen; without, the region checks compile away.
template <bool Classify>
inline double solve_or_classify(double beta, double x, solver_region* region) {
    if (beta <= 0.0) {
        if constexpr (Classify) {
            *region = beta == 0.0 ? solver_region::zero_price : solver_region::negative_price;
            return 0.0;
        }
        return beta == 0.0 ? 0.0 : -dbl_max;
    }
    const double b_max = std::exp(x * 0.5);
    if (beta >= b_max) {
        if constexpr (Classify) {
            *region = solver_region::at_or_above_bound;
            return 0.0;
        }
        return dbl_max;
    }

    if (x == 0.0) {
        if constexpr (Classify) {
            *region = solver_region::at_the_money;
            return 0.0;
        }
        // At the money b = erf(s/(2 sqrt 2)) = 2 Phi(s/2) - 1: invert in closed form.
        const double g = beta * 0.5;
        const double v = std::fabs(beta) < erf_inv_sqrt_two ? normal_quantile_central(g)
                                                            : -normal_quantile_tail(0.5 - g);
        return (v * inv_sqrt_two) * two_sqrt_two;
    }

    const double r = std::sqrt(-x);
    const double s_c = r * sqrt_two;  // inflection point of b(x, .)
    const double gamma = detail::erfcx_complement(r);
    const double half_b_max = b_max * 0.5;
    const double b_c = gamma * half_b_max;
    const double inv_v_c = sqrt_two_pi / b_max;

    if (beta < b_c) {
        // s_l: where the tangent at s_c reaches 0.
        const double s_l = s_c - gamma * sqrt_half_pi;
        const double b_l = lower_point_ratio(s_c) * b_max;
        if constexpr (Classify) {
            *region = beta < b_l ? solver_region::lowest : solver_region::lower_middle;
            return 0.0;
        }
        if (beta < b_l)
            return low_price_refinement(beta, x, lowest_region_guess(beta, x, s_l, b_l));
        const double inv_v_l = inverse_vega(x, s_l);
        // The volatility as a function of the price, with zero curvature at b_c.
        const double mu =
            control_parameter_fit_right(b_l, b_c, s_l, s_c, inv_v_l, inv_v_c, 0.0, false);
        const double s = rational_cubic_value(beta, b_l, b_c, s_l, s_c, inv_v_l, inv_v_c, mu);
        return plain_refinement(beta, x, b_max, s);
    }

    // Upper half; a NaN beta lands here and stays NaN.
    // s_u: where the tangent at s_c reaches b_max.
    const double s_u = (2.0 - gamma) * sqrt_half_pi + s_c;
    const double b_u = upper_point_ratio(s_c) * b_max;
    if constexpr (Classify) {
        *region = !(b_u < beta)       ? solver_region::upper_middle
                  : beta > half_b_max ? solver_region::highest
                                      : solver_region::upper;
        return 0.0;
    }
    if (!(b_u < beta)) {
        const double inv_v_u = inverse_vega(x, s_u);
        const double mu =
            control_parameter_fit_left(b_c, b_u, s_c, s_u, inv_v_c, inv_v_u, 0.0, false);
        const double s = rational_cubic_value(beta, b_c, b_u, s_c, s_u, inv_v_c, inv_v_u, mu);
        return plain_refinement(beta, x, b_max, s);
    }
    const double s = upper_region_guess(beta, x, b_max, s_u, b_u);
    if (beta > half_b_max) return high_price_refinement(beta, x, b_max, s);
    return plain_refinement(beta, x, b_max, s);
}

}  // namespace

double solve_normalised_vol(double beta, double x) {
    return solve_or_classify<false>(beta, x, nullptr);
}

solver_region normalised_vol_region(double beta, double x) {
    solver_region region{};
    solve_or_classify<true>(beta, x, &region);
    return region;
}

bool fourth_order_steps(solver_region region, double x) {
    if (region == solver_region::lowest) return x < low_price_fourth_order_below;
    if (region == solver_region::highest) return x < high_price_fourth_order_below;
    return false;
}

}  // namespace cpp_core
