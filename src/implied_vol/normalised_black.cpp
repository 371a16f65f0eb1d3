#include "implied_vol/normalised_black.h"

#include <algorithm>
#include <cmath>

#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"
#include "implied_vol/horner.h"

namespace cpp_core {

namespace {

constexpr double log_sqrt_two_pi = 0.9189385332046728;  // ln sqrt(2 pi)

// T_j(e): row j of the table holds its j + 1 coefficients.
inline double asymptotic_term(int j, double e) {
    return horner(asymptotic_term_coefficients[j], static_cast<std::size_t>(j) + 1, e);
}

enum class price_method { asymptotic, small_vol, erfc_form };

// Strict comparisons: a NaN operand fails them all and falls to the erfc form.
inline price_method choose_method(double x, double s, double t) {
    const double c = eps_root16_value;
    // h < -13 and -h - t + 2c + 0.5 > 13.
    if (s * (-13.0) > x && (t - ((c * 2.0 + 0.5) - 13.0)) * s + x < 0.0)
        return price_method::asymptotic;
    // s (s - 4c) < |x|/13.
    if ((s - (c * 2.0 + c * 2.0)) * s - x / (-13.0) < 0.0) return price_method::small_vol;
    return price_method::erfc_form;
}

}  // namespace

double asymptotic_scaled_price(double h, double t) {
    const double q = ((-h - t) + eps_root16_value * 2.0) + 0.5;
    // Terms needed: 17 below the first threshold, one fewer past each (a NaN q
    // passes them all).
    const auto k = std::upper_bound(expansion_order_thresholds.begin(),
                                    expansion_order_thresholds.end(), q) -
                    expansion_order_thresholds.begin();
    const int n = asymptotic_terms - static_cast<int>(k);
    const double e = (t / h) * (t / h);
    const double v = h / ((h - t) * (h + t));
    const double w = v * v;
    double acc = 0.0;
    for (int j = n - 1; j >= 5; --j) acc = (acc + asymptotic_term(j, e)) * w;
    const double S = (((((asymptotic_term(4, e) + acc) * w + asymptotic_term(3, e)) * w +
                        asymptotic_term(2, e)) *
                           w +
                       asymptotic_term(1, e)) *
                      w) +
                     2.0;
    return S * (t / ((h - t) * (h + t)));
}

double small_vol_lead(double h) {
    if (h < -4.0) {
        // Asymptotic rational form in e = 1/h^2.
        static constexpr std::array p{-66818.24903261685,  -83836.02146074198,
                                      -27805.745693864308, -3473.5035445495632,
                                      -175.56263323542206, -2.999999999999466};
        static constexpr std::array q{69286.51867980375,  125699.70380923909, 66886.79416565168,
                                      14562.545638507034, 1440.4389037604337, 63.520877744831736,
                                      1.0};
        const double e = 1.0 / (h * h);
        return (e * horner(p, e) / horner(q, e) + 1.0) * e;
    }
    if (h <= -0.46875) {
        static constexpr std::array n{-8.45924364065806e-10,  4.2766597835908714e-08,
                                      0.00030717392274913903, 0.0055455210077353795,
                                      0.04565090035135299,    0.22180844736576014,
                                      0.6191144987969411,     1.0000000000594318};
        static constexpr std::array d{0.00030822020417927147, 0.005529045357693659,
                                      0.04676254890319496,    0.2367770140309464,
                                      0.7657648983658903,     1.5685497236077652,
                                      1.8724286369589163,     1.0};
        const double u = -h;
        return horner(n, u) / horner(d, u);
    }
    // Phi(h)/phi(h) = sqrt(pi/2) erfcx(-h/sqrt 2); NaN lands here too.
    return erfcx_kernel(h * (-inv_sqrt_two)) * (h * sqrt_half_pi) + 1.0;
}

double small_vol_scaled_price(double h, double t) {
    const double A = small_vol_lead(h);
    const double c2 = h * h;
    const double tau = t * t;
    const double B1 = ((c2 + 3.0) * A - 1.0) / 3.0;
    const double B2 = (((c2 + 10.0) * c2 + 15.0) * A + (-7.0 - c2)) / 60.0;
    const double B3 =
        ((((c2 + 21.0) * c2 + 105.0) * c2 + 105.0) * A + ((-18.0 - c2) * c2 - 57.0)) / 2520.0;
    const double B4 = (((((c2 + 36.0) * c2 + 378.0) * c2 + 1260.0) * c2 + 945.0) * A +
                       (((-33.0 - c2) * c2 - 285.0) * c2 - 561.0)) /
                      181440.0;
    const double B5 =
        ((((((c2 + 55.0) * c2 + 990.0) * c2 + 6930.0) * c2 + 17325.0) * c2 + 10395.0) * A +
         ((((-52.0 - c2) * c2 - 840.0) * c2 - 4680.0) * c2 - 6555.0)) /
        19958400.0;
    const double B6 =
        (((((((c2 + 78.0) * c2 + 2145.0) * c2 + 25740.0) * c2 + 135135.0) * c2 + 270270.0) * c2 +
          135135.0) *
             A +
         (((((-75.0 - c2) * c2 - 1926.0) * c2 - 20370.0) * c2 - 82845.0) * c2 - 89055.0)) /
        3113510400.0;
    return ((((((B6 * tau + B5) * tau + B4) * tau + B3) * tau + B2) * tau + B1) * tau + (A + A)) *
           t;
}

namespace {

// The erfc form with e^(x/2) from exp_half_x(), which is called only where the
// form needs it: callers that already hold e^(x/2) (the solver's b_max) pass
// it, the others compute it there.
template <class ExpHalfX>
inline double erfc_form(double x, double s, ExpHalfX exp_half_x) {
    const double t = s * 0.5;
    const double h = x / s;
    const double q1 = (t + h) * (-inv_sqrt_two);
    const double q2 = (h - t) * (-inv_sqrt_two);
    double r;
    if (q1 < 0.46875) {
        const double a = erfc_kernel(q1) * exp_half_x();
        if (q2 < 0.46875)
            r = a - erfc_kernel(q2) * std::exp(x * (-0.5));
        else
            r = a - erfcx_kernel(q2) * std::exp((t * t + h * h) * (-0.5));
    } else {
        // Both terms small: keep the Gaussian factor out of the erfcx term so
        // that neither underflows before the subtraction.
        const double E = std::exp((t * t + h * h) * (-0.5));
        const double a = erfcx_kernel(q1);
        if (q2 < 0.46875)
            r = a * E - erfc_kernel(q2) * std::exp(x * (-0.5));
        else
            r = (a - erfcx_kernel(q2)) * E;
    }
    r = r * 0.5;
    return 0.0 > r ? 0.0 : r;  // a rounding-negative difference means 0
}

template <class ExpHalfX>
inline double price(double x, double s, ExpHalfX exp_half_x) {
    const double t = s * 0.5;
    switch (choose_method(x, s, t)) {
        case price_method::asymptotic: {
            const double h = x / s;
            return (std::exp((h * h + t * t) * (-0.5)) * inv_sqrt_two_pi) *
                   asymptotic_scaled_price(h, t);
        }
        case price_method::small_vol: {
            const double h = x / s;
            return (std::exp((h * h + t * t) * (-0.5)) * inv_sqrt_two_pi) *
                   small_vol_scaled_price(h, t);
        }
        case price_method::erfc_form:
        default:
            return erfc_form(x, s, exp_half_x);
    }
}

}  // namespace

double erfc_form_price(double x, double s) {
    return erfc_form(x, s, [x] { return std::exp(x * 0.5); });
}

double normalised_price(double x, double s) {
    return price(x, s, [x] { return std::exp(x * 0.5); });
}

double normalised_price(double x, double s, double b_max) {
    return price(x, s, [b_max] { return b_max; });
}

std::pair<double, double> normalised_price_split(double x, double s) {
    const double t = s * 0.5;
    const double h = x / s;
    const double L = -log_sqrt_two_pi - (h * h + t * t) * 0.5;
    switch (choose_method(x, s, t)) {
        case price_method::asymptotic:
            return {L, asymptotic_scaled_price(h, t)};
        case price_method::small_vol:
            return {L, small_vol_scaled_price(h, t)};
        case price_method::erfc_form:
        default:
            return {L, erfc_form_price(x, s) * std::exp(-L)};
    }
}

}  // namespace cpp_core
