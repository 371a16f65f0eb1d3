#pragma once
// The fixed composite trapezoidal rule of the Heston pricer.

namespace cpp_core {

constexpr int trapezoid_intervals = 200;  // equal sub-intervals, 201 nodes

// Node i of the rule on [a, b]: i*h + a with h = (b - a)/200, except that the
// last node is b itself (200*h + a need not round back to it) and the first
// is a.
inline double trapezoid_node(int i, double a, double b) {
    if (i == 0) return a;
    if (i == trapezoid_intervals) return b;
    const double h = (b - a) / trapezoid_intervals;
    return static_cast<double>(i) * h + a;
}

// The rule over values given by node index: value(i) is the integrand at
// trapezoid_node(i, a, b). value is called 201 times, in the order 0, 200,
// then 1..199, and the sum is accumulated in that order.
template <class NodeValue>
double trapezoid_sum(NodeValue&& value, double a, double b) {
    const double h = (b - a) / trapezoid_intervals;
    const double fa = value(0);
    const double fb = value(trapezoid_intervals);
    double s = (fb + fa) * 0.5;
    for (int i = 1; i < trapezoid_intervals; ++i) s = s + value(i);
    return s * h;
}

// Integral of f over [a, b]: f is called at a, b, then the interior nodes
// from left to right.
template <class Integrand>
double trapezoid_integral(Integrand&& f, double a, double b) {
    return trapezoid_sum([&f, a, b](int i) { return f(trapezoid_node(i, a, b)); }, a, b);
}

}  // namespace cpp_core
