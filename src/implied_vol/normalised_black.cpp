#include "implied_vol/normalised_black.h"

#include <algorithm>
#include <cmath>

#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"
#include "implied_vol/horner.h"

namespace cpp_core {

namespace detail {

// Upper ends of the ranges of q = -h - t + 2 eps_root16 + 0.5 in which the
// asymptotic expansion needs 17, 16, ..., 5 terms.
// clang-format off: coefficient tables, laid out by hand
constexpr std::array<double, expansion_order_count> expansion_order_thresholds{
    12.347, 12.958, 13.729, 14.718, 16.016, 17.769, 20.221, 23.816, 29.419, 38.93, 57.171,
    99.347};

// Terms of the asymptotic expansion, polynomials in e = (t/h)^2:
//   T_j(e) = (-1)^j 2 (2j - 1)!! sum_i C(2j + 1, 2i + 1) e^i,   j = 0 .. 16.
// Row j holds its j + 1 coefficients from e^j down to e^0, each the double
// nearest to the exact integer (from j = 11 on some exceed 2^53).
constexpr double asymptotic_term_coefficients[asymptotic_terms][asymptotic_terms] = {
    {2.0},
    {-2.0, -6.0},
    {6.0, 60.0, 30.0},
    {-30.0, -630.0, -1050.0, -210.0},
    {210.0, 7560.0, 26460.0, 17640.0, 1890.0},
    {-1890.0, -103950.0, -623700.0, -873180.0, -311850.0, -20790.0},
    {20790.0, 1621620.0, 14864850.0, 35675640.0, 26756730.0, 5945940.0, 270270.0},
    {-270270.0, -28378350.0, -368918550.0, -1352701350.0, -1739187450.0, -811620810.0, -122972850.0,
     -4054050.0},
    {4054050.0, 551350800.0, 9648639000.0, 50172922800.0, 98553955500.0, 78843164400.0,
     25086461400.0, 2756754000.0, 68918850.0},
    {-68918850.0, -11785123350.0, -267129462600.0, -1869906238200.0, -5209024520700.0,
     -6366585525300.0, -3472683013800.0, -801388387800.0, -66782365650.0, -1309458150.0},
    {1309458150.0, 274986211500.0, 7837107027750.0, 71056437051600.0, 266461638943500.0,
     461866840835400.0, 384889034029500.0, 152263793682000.0, 26646163894350.0, 1741579339500.0,
     27498621150.0},
    {-27498621150.0, -6957151150950.0, -243500290283250.0, -2775903309229050.0,
     -1.34829589305411e+16, -3.14602375045959e+16, -3.71802806872497e+16, -2.24715982175685e+16,
     -6741479465270550.0, -925301103076350.0, -48700058056650.0, -632468286450.0},
    {632468286450.0, 189740485935000.0, 8000723823592500.0, 1.12010133530295e+17,
     6.840618869171588e+17, 2.067387036016302e+18, 3.289024830025935e+18, 2.81916414002223e+18,
     1.2921168975101888e+18, 3.04027505296515e+17, 3.36030400590885e+16, 1454677058835000.0,
     15811707161250.0},
    {-15811707161250.0, -5549909213598750.0, -2.774954606799375e+17, -4.680423436801613e+18,
     -3.5103175776012095e+19, -1.3339206794884596e+20, -2.7486850365216742e+20,
     -3.171559657525009e+20, -2.0615137773912556e+20, -7.410670441602553e+19,
     -1.4041270310404837e+19, -1.2764791191277125e+18, -4.624924344665625e+16, -426916093353750.0},
    {426916093353750.0, 1.733279339016225e+17, 1.0139684133244916e+19, 2.0279368266489833e+20,
     1.8323857755078313e+21, 8.551133619036546e+21, 2.215520983114014e+22, 3.311108282456109e+22,
     2.8972197471490954e+22, 1.477013988742676e+22, 4.275566809518273e+21, 6.66322100184666e+20,
     5.069842066622458e+19, 1.5599514051146025e+18, 1.238056670725875e+16},
    {-1.238056670725875e+16, -5.756963518875318e+18, -3.8955453144389655e+20, -9.11557603578718e+21,
     -9.766688609771979e+22, -5.4910493739384675e+23, -1.747152073525876e+24,
     -3.283109940361811e+24, -3.720857932410053e+24, -2.553529953614742e+24,
     -1.0482912441155257e+24, -2.4959315336083945e+23, -3.2555628699239928e+22,
     -2.1035944697970415e+21, -5.565064734912808e+19, -3.8379756792502125e+17},
    {3.8379756792502125e+17, 2.026451158644112e+20, 1.570499647949187e+22, 4.250819047115799e+23,
     5.328705305491592e+24, 3.5524702036610607e+25, 1.36178024473674e+26, 3.142569795546323e+26,
     4.478161958653511e+26, 3.9805884076920094e+26, 2.199798856882426e+26, 7.427892244018582e+25,
     1.4801959181921086e+25, 1.6396016324589512e+24, 9.108897958105285e+22, 2.093999530598916e+21,
     1.26653197415257e+19},
};
// clang-format on

}  // namespace detail

namespace {

// T_j(e): row j of the table holds its j + 1 coefficients.
inline double asymptotic_term(int j, double e) {
    return horner(detail::asymptotic_term_coefficients[j], static_cast<std::size_t>(j) + 1, e);
}

// The boundary of both expansions: h below -13 (with the control value above
// 13) for the asymptotic one, s (s - 4c) below |x|/13 for the small-volatility
// series.
constexpr double expansion_boundary = 13.0;

// Strict comparisons: a NaN operand fails them all and falls to the erfc form.
inline price_method choose_method(double x, double s, double t) {
    const double c = eps_root16_value;
    // h < -13 and -h - t + 2c + 0.5 > 13.
    if (s * (-expansion_boundary) > x && (t - ((c * 2.0 + 0.5) - expansion_boundary)) * s + x < 0.0)
        return price_method::asymptotic;
    // s (s - 4c) < |x|/13.
    if ((s - (c * 2.0 + c * 2.0)) * s - x / (-expansion_boundary) < 0.0)
        return price_method::small_vol;
    return price_method::erfc_form;
}

}  // namespace

double detail::asymptotic_scaled_price(double h, double t) {
    const double q = ((-h - t) + eps_root16_value * 2.0) + 0.5;
    // Terms needed: 17 below the first threshold, one fewer past each (a NaN q
    // passes them all).
    const auto k = std::upper_bound(detail::expansion_order_thresholds.begin(),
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

double detail::small_vol_lead(double h) {
    if (h < -4.0) {
        // Asymptotic rational form in e = 1/h^2.
        // clang-format off
        static constexpr std::array p{-66818.24903261685,  -83836.02146074198,
                                      -27805.745693864308, -3473.5035445495632,
                                      -175.56263323542206, -2.999999999999466};
        static constexpr std::array q{69286.51867980375,  125699.70380923909, 66886.79416565168,
                                      14562.545638507034, 1440.4389037604337, 63.520877744831736,
                                      1.0};
        // clang-format on
        const double e = 1.0 / (h * h);
        return (e * horner(p, e) / horner(q, e) + 1.0) * e;
    }
    if (h <= -0.46875) {
        // clang-format off
        static constexpr std::array n{-8.45924364065806e-10,  4.2766597835908714e-08,
                                      0.00030717392274913903, 0.0055455210077353795,
                                      0.04565090035135299,    0.22180844736576014,
                                      0.6191144987969411,     1.0000000000594318};
        static constexpr std::array d{0.00030822020417927147, 0.005529045357693659,
                                      0.04676254890319496,    0.2367770140309464,
                                      0.7657648983658903,     1.5685497236077652,
                                      1.8724286369589163,     1.0};
        // clang-format on
        const double u = -h;
        return horner(n, u) / horner(d, u);
    }
    // Phi(h)/phi(h) = sqrt(pi/2) erfcx(-h/sqrt 2); NaN lands here too.
    return erfcx_kernel(h * (-inv_sqrt_two)) * (h * sqrt_half_pi) + 1.0;
}

double detail::small_vol_scaled_price(double h, double t) {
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
        if (q2 < 0.46875) r = a - erfc_kernel(q2) * std::exp(x * (-0.5));
        else r = a - erfcx_kernel(q2) * std::exp((t * t + h * h) * (-0.5));
    } else {
        // Both terms small: keep the Gaussian factor out of the erfcx term so
        // that neither underflows before the subtraction.
        const double E = std::exp((t * t + h * h) * (-0.5));
        const double a = erfcx_kernel(q1);
        if (q2 < 0.46875) r = a * E - erfc_kernel(q2) * std::exp(x * (-0.5));
        else r = (a - erfcx_kernel(q2)) * E;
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
                   detail::asymptotic_scaled_price(h, t);
        }
        case price_method::small_vol: {
            const double h = x / s;
            return (std::exp((h * h + t * t) * (-0.5)) * inv_sqrt_two_pi) *
                   detail::small_vol_scaled_price(h, t);
        }
        case price_method::erfc_form:
        default: return erfc_form(x, s, exp_half_x);
    }
}

}  // namespace

double detail::erfc_form_price(double x, double s) {
    return erfc_form(x, s, [x] { return std::exp(x * 0.5); });
}

price_method normalised_price_method(double x, double s) { return choose_method(x, s, s * 0.5); }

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
        case price_method::asymptotic: return {L, detail::asymptotic_scaled_price(h, t)};
        case price_method::small_vol: return {L, detail::small_vol_scaled_price(h, t)};
        case price_method::erfc_form:
        default: return {L, detail::erfc_form_price(x, s) * std::exp(-L)};
    }
}

}  // namespace cpp_core
