#include "models/heston_gradient.h"

#include <cmath>
#include <limits>

namespace cpp_core {

using complex = std::complex<double>;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inv_pi = 0.3183098861837907;  // the double nearest 1/pi

// phi(z) = ln(1 + z)/z and its derivative phi'(z) = (1/(1 + z) - phi(z))/z.
// The closed form cancels for small z: there the Taylor series
// phi'(z) = sum_{n>=1} (-1)^n n z^(n-1)/(n + 1), whose terms beyond the
// eighth are below 1e-16 for |z| < 1e-2.
complex log1p_ratio_derivative(complex z, complex phi) {
    if (std::abs(z) >= 1e-2) return (1.0 / (1.0 + z) - phi) / z;
    complex sum = 0.0;
    for (int n = 9; n >= 1; --n) sum = sum * z + ((n % 2 == 0) ? 1.0 : -1.0) * n / (n + 1.0);
    return sum;
}

}  // namespace

std::array<complex, heston_parameter_count> heston_lewis_log_cf_gradient(
    double u, const heston_lewis_cf_parts& p, const heston_lewis_model& m) {
    const double sigma2 = m.sigma * m.sigma;
    const double T = m.T;
    const complex one_minus_g = 1.0 - p.g;
    const complex den = 1.0 - p.g * p.E;  // 1 - g E
    const complex q = p.beta / p.b_plus_d;
    const complex D_hat = p.beta * p.one_minus_E / den;  // D / v0
    const complex phi = (p.w == 0.0) ? complex(1.0) : p.L_over_sigma2 / p.w;
    const complex dphi = log1p_ratio_derivative(p.z, phi);
    const complex bracket = p.beta * T - 2.0 * p.L_over_sigma2;  // C / (kappa theta)

    // The derivatives of ln f_H through b and sigma^2: b_p and (sigma^2)_p for
    // p = kappa, sigma, rho; every intermediate value follows by the chain rule
    // in the same cancellation-free grouping as the value itself.
    auto through_b = [&](complex b_p, double sigma2_p) {
        const complex d_p = (p.b * b_p + 0.5 * sigma2_p * p.A) / p.d;
        const complex bpd_p = b_p + d_p;
        const complex beta_p = p.A * bpd_p / (p.b_plus_d * p.b_plus_d);
        const complex q_p = -2.0 * q * bpd_p / p.b_plus_d;
        const complex g_p = sigma2_p * q + sigma2 * q_p;
        const complex E_p = -T * d_p * p.E;
        const complex one_minus_E_p = -E_p;
        const complex w_p = (q_p * p.one_minus_E + q * one_minus_E_p) / one_minus_g +
                            p.w * g_p / one_minus_g;
        const complex z_p = sigma2_p * p.w + sigma2 * w_p;
        const complex ell_p = w_p * phi + p.w * dphi * z_p;
        const complex den_p = -(g_p * p.E + p.g * E_p);
        const complex D_hat_p = (beta_p * p.one_minus_E + p.beta * one_minus_E_p) / den -
                                D_hat * den_p / den;
        return m.kappa * m.theta * (beta_p * T - 2.0 * ell_p) + m.v_init * D_hat_p;
    };
    // b = kappa - rho sigma (1/2 + i u).
    const complex half_plus_i_u(0.5, u);
    std::array<complex, heston_parameter_count> grad;
    grad[0] = D_hat;
    grad[1] = m.theta * bracket + through_b(1.0, 0.0);
    grad[2] = m.kappa * bracket;
    grad[3] = through_b(-m.rho * half_plus_i_u, 2.0 * m.sigma);
    grad[4] = through_b(-m.sigma * half_plus_i_u, 0.0);
    return grad;
}

void build_heston_lewis_gradient_nodes(const heston_lewis_model& m, const heston_lewis_nodes& nodes,
                                       heston_lewis_gradient_nodes& gradient) {
    gradient.weighted.resize(nodes.u.size());
    for (std::size_t k = 0; k < nodes.u.size(); ++k) {
        const heston_lewis_cf_parts parts = heston_lewis_log_cf_parts(nodes.u[k], m);
        const auto d = heston_lewis_log_cf_gradient(nodes.u[k], parts, m);
        const complex scale = nodes.weight[k] * std::exp(parts.log_cf) / parts.A;
        for (int j = 0; j < heston_parameter_count; ++j) gradient.weighted[k][j] = scale * d[j];
    }
}

heston_parameter_gradient heston_lewis_price_gradient(const heston_lewis_model& m,
                                                      const heston_lewis_nodes& nodes,
                                                      const heston_lewis_gradient_nodes& gradient,
                                                      double K) {
    heston_parameter_gradient result;
    if (!(m.sigma > 0.0) || !(K > 0.0) || !(K < std::numeric_limits<double>::infinity())) {
        result.fill(nan);
        return result;
    }
    result.fill(0.0);
    const double x = std::log(m.forward / K);
    for (std::size_t k = 0; k < nodes.u.size(); ++k) {
        const double c = std::cos(nodes.u[k] * x), s = std::sin(nodes.u[k] * x);
        for (int j = 0; j < heston_parameter_count; ++j)
            result[j] += c * gradient.weighted[k][j].real() - s * gradient.weighted[k][j].imag();
    }
    const double scale = -m.discount * (std::sqrt(m.forward) * std::sqrt(K)) * inv_pi;
    for (double& r : result) r *= scale;
    return result;
}

}  // namespace cpp_core
