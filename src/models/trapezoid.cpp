#include "models/trapezoid.h"

namespace cpp_core {

double trapezoid_integral(std::function<double(double)> f, double a, double b) {
    const double h = (b - a) / trapezoid_intervals;
    const double fa = f(a);
    const double fb = f(b);
    double s = (fb + fa) * 0.5;
    // The last node is b itself; 200*h + a need not round back to it.
    for (int i = 1; i < trapezoid_intervals; ++i) {
        const double x = static_cast<double>(i) * h + a;
        s = s + f(x);
    }
    return s * h;
}

}  // namespace cpp_core
