/*
 * Evaluates two bracket ratios as piecewise rational functions of one argument, with four ranges
 * each and separate boundaries for the two. An if chain, tested in ascending order, picks the
 * range, and Horner evaluation of a numerator and a denominator gives the value. The lowest range
 * wraps its quotient in fixed low-order terms; the others return the quotient directly. The tables
 * are constant, so the two functions share no mutable state and can be called in either order.
 */
#include "implied_vol/bracket_points.h"

#include <array>

#include "implied_vol/horner.h"

namespace cpp_core {

namespace {
// Each ratio is piecewise rational in s_c; a range boundary belongs to the
// range above it. Coefficients from the highest power down.

// Lower bracket point: below the first boundary the ratio vanishes like s^2;
// fixed square and cubic terms, the rational part from the fourth power on.
// clang-format off: coefficient tables, laid out by hand
constexpr double lower_bound_1 = 0.7099295739719539;
// As s_c = sqrt(2|x|), a boundary lies at |x| = s_c^2/2: 3.45 here and 27 for the next one.
constexpr double lower_bound_2 = 2.6267851073127395;
constexpr double lower_bound_3 = 7.348469228349534;

constexpr std::array<double, 6> lower_num_0 = {
    4.5425102093616064e-07, -6.40363993414798e-06, 0.005971692845958919,
    0.039760631445677055,   0.0980789117863589,    0.08074107237288286};
constexpr std::array<double, 5> lower_den_0 = {
    0.06125459704983172, 0.4613270710865565, 1.365880147571179, 1.8594977672287665, 1.0};
// Stored as a magnitude: lower_point_ratio subtracts it.
constexpr double lower_cubic_0 = 0.09672719281339437;
constexpr double lower_square_0 = 0.07560996640296362;

// At s = 0 this pair would give about 2e-9 instead of 0, so it can't stand in for the first range.
constexpr std::array<double, 7> lower_num_1 = {
    0.0006971140063983471, 0.006584925270230231,   0.029537058950963018, 0.06917130174466835,
    0.07561014227254904,   -2.7081288564685587e-08, 1.979573792759858e-09};
constexpr std::array<double, 7> lower_den_1 = {
    0.00663619758278612, 0.07171486244882935, 0.3783162225306046, 1.1571483187179783,
    2.129710354999518,   2.194144852558658,   1.0};

constexpr std::array<double, 7> lower_num_2 = {
    0.0017012579407246055, 0.01002291337825409,    0.039225177407687606,
    0.07403965818682282,   0.07411485544834501,    0.0005311803397279465,
    -0.00009332511535483788};
constexpr std::array<double, 7> lower_den_2 = {
    0.016195405895930937, 0.11744005919716101, 0.5323125844350184, 1.391232364627114,
    2.3441816707087404,   2.2217238132228134,  1.0};

// Numerator and denominator have equal degree, so for large s the quotient levels off at the ratio
// of the leading coefficients, about 0.105.
constexpr std::array<double, 7> lower_num_3 = {
    0.0016930208078421475, 0.005183252617163152, 0.029342405658628445, 0.039216108578204636,
    0.07168217831093633,   -0.0015116692485011196, 0.0014500072297240604};
constexpr std::array<double, 7> lower_den_3 = {
    0.016116992546788677, 0.07126137099644303, 0.3754374213737579, 0.8487830756737222,
    1.6823159175281532,   1.6176313502305415,  1.0};

// Upper bracket point: near s = 0 the ratio tends to Phi(sqrt(pi/2)) - Phi(-sqrt(pi/2)),
// 0.7899085945560628; a fixed square term, the rational part from the cube on.
constexpr double upper_bound_1 = 0.7745966692414833;
// In |x| = s_c^2/2 this is 1.6, and the next boundary is 19.
constexpr double upper_bound_2 = 1.7888543819998317;
constexpr double upper_bound_3 = 6.164414002968976;

constexpr std::array<double, 6> upper_num_0 = {
    4.387955662154015e-07, -7.560307211044327e-06, -0.008988000094686869,
    -0.042505564862438755, -0.08101194663712061,   -0.060630998812335614};
constexpr std::array<double, 5> upper_den_0 = {
    0.1470317306172098, 0.689132454536114, 1.5709283443886144, 1.8400371530721829, 1.0};
constexpr double upper_square_0 = 0.06146168058051474;
constexpr double upper_constant_0 = 0.7899085945560628;

constexpr std::array<double, 7> upper_num_1 = {
    5.14864459052998e-06, -0.2127779380169163, -1.1213067281643205, -2.693619868911326,
    -2.8803040699221003,  -1.2655410534988973, 0.7899094443575528};
// This denominator changes sign between s = 0.3 and 0.35, below the range it serves. From
// upper_bound_1 up it stays negative, as does the numerator, so lowering that boundary needs a new
// fit.
constexpr std::array<double, 6> upper_den_1 = {
    -0.2376232833405,    -1.292233383593096,  -3.2083117718907364,
    -3.7242680976480704, -1.6021222722060444, 1.0};

constexpr std::array<double, 7> upper_num_2 = {
    0.009340430736453872, 0.0782770362611796, 0.3631355796618694, 0.982271881098692,
    1.648172903914037,    1.5993699253596663, 0.789906400489676};
constexpr std::array<double, 7> upper_den_2 = {
    0.010436767768858022, 0.08913086279388724, 0.42004672123723824, 1.1627561803056963,
    2.008745427910374,    2.02474070056404,    1.0};

// The leading coefficients give a limit of about 0.895 for large s.
constexpr std::array<double, 7> upper_num_3 = {
    0.012905024445434484, 0.06022003633913529, 0.3059659442682285, 0.6950097057178468,
    1.3274742698053739,   1.2465373321088005,  0.7911338259484194};
constexpr std::array<double, 7> upper_den_3 = {
    0.014419758064389, 0.06959016841317585, 0.35307186381340155, 0.8300401858368824,
    1.6014471324762964, 1.5811748671463468, 1.0};
// clang-format on
}  // namespace

// Expects s >= 0. A NaN fails each comparison and comes out of the last quotient as NaN.
double lower_point_ratio(double s) {
    if (s < lower_bound_1) {
        const double r = horner(lower_num_0, s) / horner(lower_den_0, s);
        // Expands to square s^2 - cubic s^3 + r s^4. With s^2 factored out, the result is exactly
        // 0 at s = 0 and small values keep their relative accuracy. For s = 0.1, r is about
        // 0.0758, the bracket 0.0667 and the result 0.000667.
        return ((r * s - lower_cubic_0) * s + lower_square_0) * (s * s);
    }
    if (s < lower_bound_2) return horner(lower_num_1, s) / horner(lower_den_1, s);
    if (s < lower_bound_3) return horner(lower_num_2, s) / horner(lower_den_2, s);
    return horner(lower_num_3, s) / horner(lower_den_3, s);
}

double upper_point_ratio(double s) {
    if (s < upper_bound_1) {
        const double r = horner(upper_num_0, s) / horner(upper_den_0, s);
        // The constant is added last, to a correction of order s^2, so s = 0 returns it unchanged.
        // For s = 0.1, r is about -0.0576 and the result 0.79047.
        return (r * s + upper_square_0) * (s * s) + upper_constant_0;
    }
    if (s < upper_bound_2) return horner(upper_num_1, s) / horner(upper_den_1, s);
    if (s < upper_bound_3) return horner(upper_num_2, s) / horner(upper_den_2, s);
    return horner(upper_num_3, s) / horner(upper_den_3, s);
}

}  // namespace cpp_core
