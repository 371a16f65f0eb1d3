#include "implied_vol/normal_quantile.h"

#include <array>
#include <cmath>

#include "implied_vol/horner.h"

namespace cpp_core {

namespace {
// |u - 0.5| below Phi(1) - 0.5 takes the central form.
constexpr double central_bound = 0.3413447460685429;
// The central form is a rational function of 0.11651623566859805 - q^2.
constexpr double central_shift = 0.11651623566859805;

// Coefficients from the highest power down.
// clang-format off: coefficient tables, laid out by hand
constexpr std::array<double, 7> central_num = {
    -7.5893988140125925, 134.23324350265386, 690.4892420614086, 749.9778145665792,
    301.8705419229339,   50.2605721673031,   2.929589546983088};
constexpr std::array<double, 6> central_den = {
    179.2270085081026,  479.12391450975673, 386.82120854041744,
    129.4041204487553,  18.9185380745746,   1.0};

// The tail form is rational in a = sqrt(-ln v), one pair per range of a.
struct tail_piece {
    std::array<double, 6> num;
    std::array<double, 6> den;
};

constexpr tail_piece tail_below_2_05 = {
    {-13.054072340494093, -83.38389400363697, -74.59468772604593, 65.45129211026145,
     47.17059060074069, 3.691562302945566},
    {0.0001829517485205353, 9.221688797873743, 59.270122556046076, 71.81381218257926,
     20.837211328697755, 1.0}};
constexpr tail_piece tail_below_3_41 = {
    {-1.2013147879435526, -10.059163395686461, -18.12544277917892, 0.6839737025659153,
     14.49177828689122, 3.234017911631797},
    {0.000010957576098829594, 0.8488489219914925, 7.136981105610977, 14.6563706651768,
     8.882093177330434, 1.0}};
constexpr tail_piece tail_below_6_7 = {
    {-0.15414319494013598, -2.8699061335882528, -11.070534689309367, -5.163392911552553,
     9.948372431703657, 3.1252235780087583},
    {1.3565983564441297e-07, 0.1089797223413183, 2.030707606430904, 8.108634112236153,
     7.076769154309171, 1.0}};
constexpr tail_piece tail_below_12_9 = {
    {-0.01612303318390145, -0.47595169546783217, -2.9644251353150604, -3.688196041019692,
     2.250881388987032, 2.6161264950897283},
    {3.0848093570966786e-09, 0.011400087282177594, 0.336637464056264, 2.128203027215319,
     3.251745516903592, 1.0}};
constexpr tail_piece tail_far = {
    {-0.0010566357727202584, -0.06512759375378167, -0.8638518121921376, -2.589445156846573,
     -0.04279965073450209, 2.32268490478723},
    {2.3135343206304887e-11, 0.0007471447992167226, 0.04605497451247444, 0.613208413291975,
     1.9361316119254413, 1.0}};
// clang-format on

double tail_ratio(const tail_piece& p, double a) { return horner(p.num, a) / horner(p.den, a); }
}  // namespace

double normal_quantile_central(double q) {
    const double rho = central_shift - q * q;
    return (horner(central_num, rho) / horner(central_den, rho)) * q;
}

double normal_quantile_tail(double v) {
    const double a = std::sqrt(-std::log(v));
    // A NaN a fails every test and takes the last range.
    if (a < 2.05) return tail_ratio(tail_below_2_05, a);
    if (a < 3.41) return tail_ratio(tail_below_3_41, a);
    if (a < 6.7) return tail_ratio(tail_below_6_7, a);
    if (a < 12.9) return tail_ratio(tail_below_12_9, a);
    return tail_ratio(tail_far, a);
}

double normal_quantile(double u) {
    const double q = u - 0.5;
    if (std::fabs(q) < central_bound) return normal_quantile_central(q);
    // The tail form works on the smaller of u and 1 - u; NaN goes to the lower tail.
    if (q > 0.0) return -normal_quantile_tail(1.0 - u);
    return normal_quantile_tail(u);
}

}  // namespace cpp_core
