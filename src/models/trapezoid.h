#pragma once
// The fixed composite trapezoidal rule of the Heston pricer.
#include <functional>

namespace cpp_core {

constexpr int trapezoid_intervals = 200;  // equal sub-intervals, 201 nodes

// Integral of f over [a, b]. f is called 201 times, in the order a, b, then
// the interior nodes i*h + a (i = 1..199) from left to right, and the sum is
// accumulated in that order. An empty f throws std::bad_function_call.
double trapezoid_integral(std::function<double(double)> f, double a, double b);

}  // namespace cpp_core
