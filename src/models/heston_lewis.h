#pragma once
// Accurate European prices under the Heston model.
//
// Method: Lewis's (2001) single-integral formula on the line Im u = -1/2,
//   price/D = B(W) + sqrt(F K)/pi * Int_0^inf Re[e^(i u x) (f_BS - f_H)(u - i/2)]/(u^2 + 1/4) du,
// x = ln(F/K), F = S e^((r-q)T) with a continuous dividend yield q, D = e^(-rT), with a
// Black-Scholes control variate B(W) of total variance W = the expected integrated variance (the
// same correction serves calls and puts). The characteristic function is evaluated in a rearranged
// little-trap form with b - d = -sigma^2 A/(b + d) and log1p/expm1, free of
// cancellation as sigma -> 0 (sigma = 0 gives the Black-Scholes price). The
// integral is taken on composite 16-point Gauss-Legendre panels, each accepted
// when it agrees with its two halves to 1e-13 for five test frequencies that
// span the strikes' band of |x|, marching until a bound on the tail falls
// below 1e-13. The nodes depend only on the model and the band, so strikes
// sharing both share every characteristic-function evaluation, and each
// price depends on its own inputs alone.
// Measured: at most 5e-12 absolute at spot 100 from Heston's two-probability
// form integrated by SciPy quad at 1e-14, over expiries 1 day to 30 years,
// sigma up to 2, |rho| up to 0.95, strikes 0.2 to 5 times the forward (the
// tests hold it to 1e-8); results are clamped to [intrinsic, bound].
#include <complex>
#include <vector>

namespace cpp_core {

struct heston_lewis_model {
    double S, T, r, v_init, kappa, theta, sigma, rho;
    double forward;   // S e^((r-q)T)
    double discount;  // e^(-rT)
    double W;         // expected integrated variance, the control variate's
    double q;         // continuous dividend yield
};

// False outside the model's domain (NaN, S <= 0, T < 0, negative variance
// parameters or sigma, |rho| > 1, an infinite input).
bool heston_lewis_domain(double S, double T, double r, double v_init, double kappa, double theta,
                         double sigma, double rho, double q = 0.0);

// The dividend enters the forward alone (the characteristic function is that
// of ln(S_T/F)); q == 0 gives the dividend-free model's bits, r - 0.0 being r.
heston_lewis_model make_heston_lewis_model(double S, double T, double r, double v_init,
                                           double kappa, double theta, double sigma, double rho,
                                           double q = 0.0);

// ln E[exp(i u X)] at u - i/2, X = ln(S_T/F).
std::complex<double> heston_lewis_log_cf(double u, const heston_lewis_model& m);

// The intermediate values of heston_lewis_log_cf at u (sigma > 0), which its
// derivatives by the parameters reuse: b = kappa - rho sigma (1/2 + i u),
// d = sqrt(b^2 + sigma^2 A) with A = u^2 + 1/4, beta = (b - d)/sigma^2,
// g = (b - d)/(b + d), E = e^(-d T), w and z = sigma^2 w with
// ln((1 - g E)/(1 - g)) = ln(1 + z), and the result log_cf = C + D.
struct heston_lewis_cf_parts {
    double A;
    std::complex<double> b, d, b_plus_d, beta, g, one_minus_E, E, w, z, L_over_sigma2;
    std::complex<double> log_cf;
};
heston_lewis_cf_parts heston_lewis_log_cf_parts(double u, const heston_lewis_model& m);

// The integrand (f_BS - f_H)(u - i/2)/(u^2 + 1/4) from A = u^2 + 1/4 and ln f_H.
std::complex<double> heston_lewis_integrand(double A, std::complex<double> log_cf,
                                            const heston_lewis_model& m);

// Strikes are grouped into bands of |ln(F/K)|: band 0 up to 2, band b up to 2^(b+1).
int heston_lewis_band(double abs_log_moneyness);

// The quadrature for one model and band: nodes u_k and the weighted values
// w_k (f_BS - f_H)(u_k - i/2)/(u_k^2 + 1/4), with the weights w_k themselves.
// Not complete when the builder reached its hard cap on panels: there are no
// nodes then, and every price from them is NaN.
struct heston_lewis_nodes {
    std::vector<double> u;
    std::vector<double> weight;
    std::vector<std::complex<double>> weighted;
    bool complete = true;
};
void build_heston_lewis_nodes(const heston_lewis_model& m, int band, heston_lewis_nodes& nodes);

// The price from nodes built for m and the strike's band; NaN for a
// non-positive strike or nodes that are not complete.
double heston_lewis_price(const heston_lewis_model& m, const heston_lewis_nodes& nodes, double K,
                          bool is_call);

// The price from J = sum_k Re[e^(i u_k x) weighted_k], x = ln(F/K), as the
// nodes give it: the control variate plus the integral, clamped to
// [intrinsic, bound]; NaN for a non-positive strike.
double heston_lewis_price_from_integral(const heston_lewis_model& m, double K, bool is_call,
                                        double J);

// The derivatives of the price by the spot, delta and gamma, from the same
// nodes: with V(F) = B(F) + sqrt(F K)/pi J(ln(F/K)) the undiscounted price,
// dV/dF = B'(F) + sqrt(K/F)/pi (J/2 + J') and
// d2V/dF2 = B''(F) + sqrt(K/F)/(pi F) (J'' - J/4), J' and J'' the sums
// with Re[e^(i u x) ...] differentiated in x; delta = D (F/S) dV/dF and
// gamma = D (F/S)^2 d2V/dF2 (the price's clamp is not differentiated).
// NaN where heston_lewis_price is NaN.
struct heston_spot_greeks {
    double delta, gamma;
};
heston_spot_greeks heston_lewis_spot_greeks(const heston_lewis_model& m,
                                            const heston_lewis_nodes& nodes, double K,
                                            bool is_call);

}  // namespace cpp_core
