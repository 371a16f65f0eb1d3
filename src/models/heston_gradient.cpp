#include "models/heston_gradient.h"

#include <cmath>
#include <limits>

#include "implied_vol/constants.h"

namespace cpp_core {

using complex = std::complex<double>;

namespace {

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
    // Complex division is a library call that guards against overflow: the
    // four divisors are inverted once and every quotient below multiplies.
    const complex inv_d = 1.0 / p.d;
    const complex inv_b_plus_d = 1.0 / p.b_plus_d;
    const complex inv_one_minus_g = 1.0 / (1.0 - p.g);
    const complex inv_den = 1.0 / (1.0 - p.g * p.E);  // 1/(1 - g E)
    const complex q = p.beta * inv_b_plus_d;
    const complex D_hat = p.beta * p.one_minus_E * inv_den;  // D / v0
    const complex phi = (p.w == 0.0) ? complex(1.0) : p.L_over_sigma2 / p.w;
    const complex dphi = log1p_ratio_derivative(p.z, phi);
    const complex bracket = p.beta * T - 2.0 * p.L_over_sigma2;  // C / (kappa theta)

    // The derivatives of ln f_H through b and sigma^2: b_p and (sigma^2)_p;
    // every intermediate value follows by the chain rule in the same
    // cancellation-free grouping as the value itself. The result is linear in
    // (b_p, (sigma^2)_p), so it is taken once for each and combined below.
    auto through_b = [&](complex b_p, double sigma2_p) {
        const complex d_p = (p.b * b_p + 0.5 * sigma2_p * p.A) * inv_d;
        const complex bpd_p = b_p + d_p;
        const complex beta_p = p.A * bpd_p * (inv_b_plus_d * inv_b_plus_d);
        const complex q_p = -2.0 * q * bpd_p * inv_b_plus_d;
        const complex g_p = sigma2_p * q + sigma2 * q_p;
        const complex E_p = -T * d_p * p.E;
        const complex one_minus_E_p = -E_p;
        const complex w_p = (q_p * p.one_minus_E + q * one_minus_E_p + p.w * g_p) * inv_one_minus_g;
        const complex z_p = sigma2_p * p.w + sigma2 * w_p;
        const complex ell_p = w_p * phi + p.w * dphi * z_p;
        const complex den_p = -(g_p * p.E + p.g * E_p);
        const complex D_hat_p =
            (beta_p * p.one_minus_E + p.beta * one_minus_E_p - D_hat * den_p) * inv_den;
        return m.kappa * m.theta * (beta_p * T - 2.0 * ell_p) + m.v_init * D_hat_p;
    };
    const complex by_b = through_b(1.0, 0.0);
    const complex by_sigma2 = through_b(0.0, 1.0);
    // b = kappa - rho sigma (1/2 + i u), so b_kappa = 1, b_sigma = -rho (1/2 + i u),
    // b_rho = -sigma (1/2 + i u); (sigma^2)_sigma = 2 sigma.
    const complex half_plus_i_u(0.5, u);
    std::array<complex, heston_parameter_count> grad;
    grad[0] = D_hat;
    grad[1] = m.theta * bracket + by_b;
    grad[2] = m.kappa * bracket;
    grad[3] = by_b * (-m.rho * half_plus_i_u) + (2.0 * m.sigma) * by_sigma2;
    grad[4] = by_b * (-m.sigma * half_plus_i_u);
    return grad;
}

std::array<complex, heston_parameter_count> heston_lewis_gradient_node(
    double u, double weight, const heston_lewis_cf_parts& parts, const heston_lewis_model& m) {
    auto d = heston_lewis_log_cf_gradient(u, parts, m);
    const complex scale = weight * std::exp(parts.log_cf) / parts.A;
    for (int j = 0; j < heston_parameter_count; ++j) d[j] = scale * d[j];
    return d;
}

void build_heston_lewis_gradient_nodes(const heston_lewis_model& m, const heston_lewis_nodes& nodes,
                                       heston_lewis_gradient_nodes& gradient) {
    gradient.weighted.resize(nodes.u.size());
    for (std::size_t k = 0; k < nodes.u.size(); ++k) {
        const heston_lewis_cf_parts parts = heston_lewis_log_cf_parts(nodes.u[k], m);
        gradient.weighted[k] = heston_lewis_gradient_node(nodes.u[k], nodes.weight[k], parts, m);
    }
}

heston_parameter_gradient heston_lewis_price_gradient_from_sums(const heston_lewis_model& m,
                                                                double K,
                                                                heston_parameter_gradient sums) {
    if (!(m.sigma > 0.0) || !(K > 0.0) || !(K < std::numeric_limits<double>::infinity())) {
        sums.fill(quiet_nan);
        return sums;
    }
    const double scale = -m.discount * (std::sqrt(m.forward) * std::sqrt(K)) * inv_pi;
    for (double& r : sums) r *= scale;
    return sums;
}

heston_parameter_gradient heston_lewis_price_and_gradient(
    const heston_lewis_model& m, const heston_lewis_nodes& nodes,
    const heston_lewis_gradient_nodes& gradient, double K, bool is_call, double& price) {
    if (!nodes.complete) {
        price = quiet_nan;
        heston_parameter_gradient none;
        none.fill(quiet_nan);
        return none;
    }
    // The same sums, each in node order, as heston_lewis_price's and the
    // gradient's own loops; with sigma = 0 the gradient's are discarded.
    double J = 0.0;
    heston_parameter_gradient sums;
    sums.fill(0.0);
    if (K > 0.0 && K < std::numeric_limits<double>::infinity()) {
        const double x = std::log(m.forward / K);
        for (std::size_t k = 0; k < nodes.u.size(); ++k) {
            const double c = std::cos(nodes.u[k] * x), s = std::sin(nodes.u[k] * x);
            J += c * nodes.weighted[k].real() - s * nodes.weighted[k].imag();
            for (int j = 0; j < heston_parameter_count; ++j)
                sums[j] += c * gradient.weighted[k][j].real() - s * gradient.weighted[k][j].imag();
        }
    }
    price = heston_lewis_price_from_integral(m, K, is_call, J);
    return heston_lewis_price_gradient_from_sums(m, K, sums);
}

}  // namespace cpp_core
