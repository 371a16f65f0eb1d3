#pragma once
// The normalised Black price
//   b(x, s) = Phi(x/s + s/2) e^(x/2) - Phi(x/s - s/2) e^(-x/2),   x <= 0, s > 0,
// to full relative accuracy everywhere: an asymptotic expansion deep out of the
// money, a small-volatility series, and otherwise a form on the erfc kernels.
// The expansions deliver a scaled price Y with b = G Y, where
// G = exp(-(h^2 + t^2)/2)/sqrt(2 pi) is the normalised vega, h = x/s, t = s/2.
#include <array>
#include <utility>

namespace cpp_core {

// Upper ends of the ranges of q = -h - t + 2 eps_root16 + 0.5 in which the
// asymptotic expansion needs 17, 16, ..., 5 terms.
inline constexpr std::array expansion_order_thresholds{
    12.347, 12.958, 13.729, 14.718, 16.016, 17.769, 20.221, 23.816, 29.419, 38.93, 57.171,
    99.347};

// Terms of the asymptotic expansion, polynomials in e = (t/h)^2:
//   T_j(e) = (-1)^j 2 (2j - 1)!! sum_i C(2j + 1, 2i + 1) e^i,   j = 0 .. 16.
// Row j holds its j + 1 coefficients from e^j down to e^0, each the double
// nearest to the exact integer (from j = 11 on some exceed 2^53).
inline constexpr int asymptotic_terms = 17;
inline constexpr double asymptotic_term_coefficients[asymptotic_terms][asymptotic_terms] = {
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

// b(x, s).
double normalised_price(double x, double s);
// The same, bit for bit, with b_max = exp(x * 0.5) supplied by a caller that
// already holds it.
double normalised_price(double x, double s, double b_max);

// (L, Y) with b(x, s) = exp(L) Y, L = ln G: ln b stays finite where b itself
// underflows.
std::pair<double, double> normalised_price_split(double x, double s);

// Y = b/G from the asymptotic expansion in (t/h)^2, for h < -13.
double asymptotic_scaled_price(double h, double t);

// A(h) = 1 + h Phi(h)/phi(h), the leading factor of the small-volatility series.
double small_vol_lead(double h);

// Y = b/G from the small-volatility series in t^2.
double small_vol_scaled_price(double h, double t);

// b(x, s) from the erfc and erfcx kernels, the Gaussian factor pulled out of
// whichever term would otherwise underflow.
double erfc_form_price(double x, double s);

}  // namespace cpp_core
