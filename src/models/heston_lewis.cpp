#include "models/heston_lewis.h"

#include <array>
#include <cmath>
#include <limits>

#include "implied_vol/black.h"
#include "implied_vol/constants.h"

namespace cpp_core {

using complex = std::complex<double>;

namespace {

constexpr double panel_tolerance = 1e-13;  // per panel, on the integral
constexpr double tail_tolerance = 1e-13;   // bound on the truncated tail
// The march ends after the step in which it passes max_panels accepted
// panels, dropping the tail beyond (a bound on its work in the number of
// steps). Within one step a panel splits, at most max_depth times on each
// path, until its halves agree, so a step whose integrand oscillates faster
// than any panel resolves (frequencies near 2^61 from an infinite
// log-moneyness, a vanishing expiry with an enormous variance) would split
// into up to 2^max_depth panels. max_split_panels is the hard cap on the
// panels of a whole build, checked at each one accepted: twice max_panels,
// room for the step that passes max_panels, and about 2·max_split_panels
// panel evaluations (a few tenths of a second). A build that reaches it has
// not resolved its integral and leaves no nodes, marked incomplete.
constexpr int max_panels = 4096;
constexpr int max_split_panels = 2 * max_panels;
constexpr int max_depth = 40;
constexpr int gauss_points = 16;

// 16-point Gauss-Legendre nodes and weights on [-1, 1], by Newton's method on
// the Legendre polynomial, computed once.
struct gauss_rule {
    std::array<double, gauss_points> x, w;
    gauss_rule() {
        const int n = gauss_points;
        for (int i = 0; i < n; ++i) {
            double z = std::cos(pi * (i + 0.75) / (n + 0.5));
            double dp = 0.0;
            for (int it = 0; it < 100; ++it) {
                double p0 = 1.0, p1 = z;
                for (int k = 2; k <= n; ++k) {
                    const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                dp = n * (z * p1 - p0) / (z * z - 1.0);
                const double step = p1 / dp;
                z -= step;
                if (std::fabs(step) < 1e-17) break;
            }
            x[i] = z;
            w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
        }
    }
};
const gauss_rule& gauss() {
    static const gauss_rule rule;
    return rule;
}

// e^z - 1 and ln(1 + z), accurate for small |z|.
complex expm1(complex z) {
    const double half_sin = std::sin(z.imag() * 0.5);
    return {std::expm1(z.real()) * std::cos(z.imag()) - 2.0 * half_sin * half_sin,
            std::exp(z.real()) * std::sin(z.imag())};
}
complex log1p(complex z) {
    const double x = z.real(), y = z.imag();
    return {0.5 * std::log1p(x * (2.0 + x) + y * y), std::atan2(y, 1.0 + x)};
}

// One panel's nodes and values h(u) = (f_BS - f_H)(u - i/2)/(u^2 + 1/4).
struct panel {
    std::array<double, gauss_points> u, w;
    std::array<complex, gauss_points> h;
};

complex integrand_value(double u, const heston_lewis_model& m) {
    return heston_lewis_integrand(u * u + 0.25, heston_lewis_log_cf(u, m), m);
}

void fill_panel(double a, double b, const heston_lewis_model& m, panel& p) {
    const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
    for (int j = 0; j < gauss_points; ++j) {
        p.u[j] = mid + half * gauss().x[j];
        p.w[j] = half * gauss().w[j];
        p.h[j] = integrand_value(p.u[j], m);
    }
}

// The panel sum for one log-moneyness x.
double panel_sum(const panel& p, double x) {
    double s = 0.0;
    for (int j = 0; j < gauss_points; ++j) {
        const double c = std::cos(p.u[j] * x), sn = std::sin(p.u[j] * x);
        s += p.w[j] * (c * p.h[j].real() - sn * p.h[j].imag());
    }
    return s;
}

double band_limit(int band) { return std::ldexp(2.0, band); }

}  // namespace

bool heston_lewis_domain(double S, double T, double r, double v_init, double kappa, double theta,
                         double sigma, double rho, double q) {
    const double inf = std::numeric_limits<double>::infinity();
    const bool finite = std::fabs(S) < inf && std::fabs(T) < inf && std::fabs(r) < inf &&
                        std::fabs(q) < inf && std::fabs(v_init) < inf && std::fabs(kappa) < inf &&
                        std::fabs(theta) < inf && std::fabs(sigma) < inf;
    return finite && S > 0.0 && T >= 0.0 && v_init >= 0.0 && kappa >= 0.0 && theta >= 0.0 &&
           sigma >= 0.0 && rho >= -1.0 && rho <= 1.0;
}

heston_lewis_model make_heston_lewis_model(double S, double T, double r, double v_init,
                                           double kappa, double theta, double sigma, double rho,
                                           double q) {
    heston_lewis_model m{S, T, r, v_init, kappa, theta, sigma, rho, 0, 0, 0, q};
    m.forward = S * std::exp((r - q) * T);
    m.discount = std::exp(-r * T);
    // W = theta T + (v0 - theta)(1 - e^(-kappa T))/kappa, -> v0 T as kappa -> 0.
    const double decay = kappa > 0.0 ? -std::expm1(-kappa * T) / kappa : T;
    m.W = theta * T + (v_init - theta) * decay;
    if (!(m.W > 0.0)) m.W = 0.0;
    return m;
}

complex heston_lewis_integrand(double A, complex log_cf, const heston_lewis_model& m) {
    const double f_bs = std::exp(-0.5 * A * m.W);
    return (f_bs - std::exp(log_cf)) / A;
}

heston_lewis_cf_parts heston_lewis_log_cf_parts(double u, const heston_lewis_model& m) {
    heston_lewis_cf_parts p;
    p.A = u * u + 0.25;  // (u - i/2)^2 + i (u - i/2), real on this line
    const double sigma2 = m.sigma * m.sigma;
    const double rho_sigma = m.rho * m.sigma;
    p.b = complex(m.kappa - 0.5 * rho_sigma, -rho_sigma * u);
    p.d = std::sqrt(p.b * p.b + sigma2 * p.A);
    p.b_plus_d = p.b + p.d;
    p.beta = -p.A / p.b_plus_d;          // (b - d)/sigma^2 without cancellation
    p.g = sigma2 * p.beta / p.b_plus_d;  // (b - d)/(b + d)
    p.one_minus_E = -expm1(-p.d * m.T);
    p.E = 1.0 - p.one_minus_E;
    // L = ln((1 - gE)/(1 - g)) = ln(1 + z), z = g (1 - E)/(1 - g) = sigma^2 w.
    p.w = (p.beta / p.b_plus_d) * p.one_minus_E / (1.0 - p.g);
    p.z = sigma2 * p.w;
    p.L_over_sigma2 = (p.z == 0.0) ? p.w : p.w * (log1p(p.z) / p.z);
    const complex C = m.kappa * m.theta * (p.beta * m.T - 2.0 * p.L_over_sigma2);
    const complex D = m.v_init * p.beta * p.one_minus_E / (1.0 - p.g * p.E);
    p.log_cf = C + D;
    return p;
}

complex heston_lewis_log_cf(double u, const heston_lewis_model& m) {
    if (m.sigma == 0.0) return {-0.5 * (u * u + 0.25) * m.W, 0.0};
    return heston_lewis_log_cf_parts(u, m).log_cf;
}

int heston_lewis_band(double abs_log_moneyness) {
    int band = 0;
    while (band < 60 && abs_log_moneyness > band_limit(band)) ++band;
    return band;
}

void build_heston_lewis_nodes(const heston_lewis_model& m, int band, heston_lewis_nodes& nodes) {
    nodes.u.clear();
    nodes.weight.clear();
    nodes.weighted.clear();
    nodes.complete = true;
    if (m.W == 0.0 || m.T == 0.0) return;  // no variance: the price is intrinsic
    const double X = band_limit(band);
    const std::array<double, 5> test_x{-X, -0.5 * X, 0.0, 0.5 * X, X};

    // A half of a split panel is a whole panel when its turn comes: it keeps
    // its values, which depend on its ends and the model alone.
    struct pending {
        double a, b;
        int depth;
        bool filled;
        panel whole;
    };
    double a = 0.0;
    double width = std::fmin(4.0, 16.0 / X);
    int quiet_ends = 0;
    panel left, right;
    std::vector<pending> stack;
    for (int panels = 0; panels < max_panels && quiet_ends < 2;) {
        stack.push_back({a, a + width, 0, false, {}});
        double accepted_width = width;
        bool split = false;
        while (!stack.empty()) {
            pending p = stack.back();
            stack.pop_back();
            const double mid = 0.5 * (p.a + p.b);
            if (!p.filled) fill_panel(p.a, p.b, m, p.whole);
            const panel& coarse = p.whole;
            fill_panel(p.a, mid, m, left);
            fill_panel(mid, p.b, m, right);
            double err = 0.0;
            for (const double x : test_x) {
                err = std::fmax(err, std::fabs(panel_sum(coarse, x) - panel_sum(left, x) -
                                               panel_sum(right, x)));
            }
            if (err <= panel_tolerance || p.depth >= max_depth || !(err == err)) {
                for (const panel* q : {&left, &right}) {
                    for (int j = 0; j < gauss_points; ++j) {
                        nodes.u.push_back(q->u[j]);
                        nodes.weight.push_back(q->w[j]);
                        nodes.weighted.push_back(q->w[j] * q->h[j]);
                    }
                }
                if (++panels > max_split_panels) {
                    nodes = heston_lewis_nodes{};
                    nodes.complete = false;
                    return;
                }
                accepted_width = p.b - p.a;
            } else {
                split = true;
                stack.push_back({mid, p.b, p.depth + 1, true, right});  // the left half first
                stack.push_back({p.a, mid, p.depth + 1, true, left});
            }
        }
        a += width;
        width = split ? 2.0 * accepted_width : 2.0 * width;
        // |f| on this line is largest at u = 0 and decays; with it bounded
        // beyond a by its value at a, the tail is at most that over a.
        const double A = a * a + 0.25;
        const double bound =
            (std::exp(-0.5 * A * m.W) + std::exp(heston_lewis_log_cf(a, m).real())) / a;
        quiet_ends = bound <= tail_tolerance ? quiet_ends + 1 : 0;
    }
}

double heston_lewis_price_from_integral(const heston_lewis_model& m, double K, bool is_call,
                                        double J) {
    if (!(K > 0.0) || !(K < std::numeric_limits<double>::infinity())) return quiet_nan;
    const double F = m.forward;
    const double intrinsic = std::fmax(is_call ? F - K : K - F, 0.0);
    if (m.W == 0.0 || m.T == 0.0) return m.discount * intrinsic;
    const double control = black_price(F, K, 1.0, std::sqrt(m.W), is_call);
    const double undiscounted = control + (std::sqrt(F) * std::sqrt(K)) * inv_pi * J;
    const double bound = is_call ? F : K;
    return m.discount * std::fmin(std::fmax(undiscounted, intrinsic), bound);
}

double heston_lewis_price(const heston_lewis_model& m, const heston_lewis_nodes& nodes, double K,
                          bool is_call) {
    if (!nodes.complete) return quiet_nan;
    double J = 0.0;
    if (K > 0.0 && K < std::numeric_limits<double>::infinity()) {
        const double x = std::log(m.forward / K);
        for (std::size_t k = 0; k < nodes.u.size(); ++k) {
            const double c = std::cos(nodes.u[k] * x), s = std::sin(nodes.u[k] * x);
            J += c * nodes.weighted[k].real() - s * nodes.weighted[k].imag();
        }
    }
    return heston_lewis_price_from_integral(m, K, is_call, J);
}

heston_spot_greeks heston_lewis_spot_greeks(const heston_lewis_model& m,
                                            const heston_lewis_nodes& nodes, double K,
                                            bool is_call) {
    if (!nodes.complete || !(K > 0.0) || !(K < std::numeric_limits<double>::infinity()))
        return {quiet_nan, quiet_nan};
    const double F = m.forward;
    const double by_spot = m.discount * (F / m.S);  // D dF/dS
    if (m.W == 0.0 || m.T == 0.0) {
        // intrinsic value: a step in F at the strike
        const double step = is_call ? (F > K ? 1.0 : 0.0) : (F < K ? -1.0 : 0.0);
        return {by_spot * step, 0.0};
    }
    const double x = std::log(F / K);
    double J = 0.0, J1 = 0.0, J2 = 0.0;
    for (std::size_t k = 0; k < nodes.u.size(); ++k) {
        const double u = nodes.u[k];
        const double c = std::cos(u * x), s = std::sin(u * x);
        const double re = nodes.weighted[k].real(), im = nodes.weighted[k].imag();
        J += c * re - s * im;
        J1 += u * (-s * re - c * im);
        J2 += u * u * (s * im - c * re);
    }
    // The control variate's forward delta and gamma: N(+-d1) and n(d1)/(F sqrt W).
    const double sqrt_W = std::sqrt(m.W);
    const double d1 = x / sqrt_W + 0.5 * sqrt_W;
    const double control_delta =
        is_call ? 0.5 * std::erfc(-d1 * inv_sqrt_two) : -0.5 * std::erfc(d1 * inv_sqrt_two);
    const double control_gamma = std::exp(-0.5 * d1 * d1) * inv_sqrt_two_pi / (F * sqrt_W);
    const double scale = std::sqrt(K / F) * inv_pi;
    const double dV = control_delta + scale * (0.5 * J + J1);
    const double d2V = control_gamma + scale * (J2 - 0.25 * J) / F;
    return {by_spot * dV, by_spot * (F / m.S) * d2V};
}

}  // namespace cpp_core
