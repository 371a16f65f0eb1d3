/*
 * Interpolates between two points with given values and end slopes by a cubic over a quadratic,
 * whose control parameter r sets the tension: 3 gives the ordinary cubic Hermite, larger values
 * pull the curve towards the chord. A caller gets r from one of the two fits, which match a second
 * derivative at one end and then raise r to the shape bound, and passes it to the evaluator with
 * the same end data. No state is kept between calls.
 */
#include "implied_vol/rational_cubic.h"

#include <cfloat>
#include <cmath>

#include "implied_vol/constants.h"

namespace cpp_core {

namespace {
// Magnitudes below the smallest positive normal double count as zero.
constexpr double zero_threshold = DBL_MIN;  // 2.2250738585072014e-308
}  // namespace

double rational_cubic_value(double x, double x_l, double x_r, double y_l, double y_r, double d_l,
                            double d_r, double r) {
    const double h = x_r - x_l;
    if (h == 0.0) return (y_l + y_r) * 0.5;
    const double t = (x - x_l) / h;
    const double u = 1.0 - t;
    if (r >= control_parameter_max) return u * y_l + t * y_r;
    const double t2 = t * t;
    const double u2 = u * u;
    // Four terms summed left to right; the grouping fixes the last bit.
    const double numerator = (((y_r * r - h * d_r) * t2) * u + (t2 * y_r) * t) +
                             ((h * d_l + y_l * r) * t) * u2 + (u2 * y_l) * u;
    // Smallest at t = 1/2, where it equals (r + 1)/4, so r must exceed -1 to keep it positive
    // across the interval.
    const double denominator = ((r - 3.0) * t) * u + 1.0;
    return numerator / denominator;
}

double min_control_parameter(double d_l, double d_r, double s, bool prefer_shape) {
    // Ordered comparisons: any NaN makes each shape test false.
    const bool monotone = d_l * s >= 0.0 && d_r * s >= 0.0;
    const bool convex = d_l <= s && s <= d_r;
    const bool concave = d_l >= s && s >= d_r;
    if (!monotone && !convex && !concave) return control_parameter_min_value;

    // -dbl_max stands for a bound that does not apply, so it loses the maximum taken at the end.
    double r1 = -dbl_max;
    double r2 = -dbl_max;
    if (monotone) {
        if (std::fabs(s) >= zero_threshold) {
            r1 = (d_l + d_r) / s;
        } else if (prefer_shape) {
            r1 = control_parameter_max;
        }
    }
    if (convex || concave) {
        const double gap_l = s - d_l;
        const double gap_r = d_r - s;
        if (!(std::fabs(gap_l) < zero_threshold) && !(std::fabs(gap_r) < zero_threshold)) {
            // End slopes 0 and 3 around s = 1 give gaps 1 and 2, ratios 3 and 1.5, hence r2 = 3.
            const double a = std::fabs((d_r - d_l) / gap_l);
            const double b = std::fabs((d_r - d_l) / gap_r);
            r2 = (b > a) ? b : a;
        } else if (prefer_shape) {
            r2 = control_parameter_max;
        }
    } else if (monotone && prefer_shape) {
        r2 = control_parameter_max;
    }
    const double r = (r2 > r1) ? r2 : r1;
    return (r > control_parameter_min_value) ? r : control_parameter_min_value;
}

namespace {
// The control parameter that gives the interpolant a chosen second derivative
// at one end, raised to the least value that keeps the data's shape.
double control_parameter_fit(double x_l, double x_r, double y_l, double y_r, double d_l, double d_r,
                             double second, bool at_left, bool prefer_shape) {
    const double h = x_r - x_l;
    const double s = (y_r - y_l) / h;
    // Solves second = 2 (r (s - d_l) - (d_r - d_l))/h for r, with d_r - s in place of s - d_l at
    // the right end. For x^3 on [0, 1], second = 0 on the left gives 3/1 and second = 6 on the
    // right gives 6/2: r = 3 both times.
    const double n = h * 0.5 * second + (d_r - d_l);
    const double denominator = at_left ? s - d_l : d_r - s;
    double r;
    if (std::fabs(denominator) < zero_threshold) {
        // When the end slope equals the chord slope, r drops out of the equation, so the sign of n
        // picks an extreme.
        r = (n > 0.0) ? control_parameter_max : control_parameter_min_value;
    } else {
        r = n / denominator;
    }
    const double m = min_control_parameter(d_l, d_r, s, prefer_shape);
    return (m > r) ? m : r;  // a NaN r passes through unchanged
}
}  // namespace

double control_parameter_fit_left(double x_l, double x_r, double y_l, double y_r, double d_l,
                                  double d_r, double second_l, bool prefer_shape) {
    return control_parameter_fit(x_l, x_r, y_l, y_r, d_l, d_r, second_l, true, prefer_shape);
}

double control_parameter_fit_right(double x_l, double x_r, double y_l, double y_r, double d_l,
                                   double d_r, double second_r, bool prefer_shape) {
    return control_parameter_fit(x_l, x_r, y_l, y_r, d_l, d_r, second_r, false, prefer_shape);
}

}  // namespace cpp_core
