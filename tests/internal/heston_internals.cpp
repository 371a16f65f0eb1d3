#include <pybind11/complex.h>
#include <pybind11/numpy.h>

#include <cmath>
#include <utility>

#include "internal.h"
#include "models/complex_ops.h"
#include "models/heston.h"
#include "models/heston_characteristic.h"
#include "models/heston_kernel.h"
#include "models/trapezoid.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {

using complex = std::complex<double>;
template <class T>
using array = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Applies one complex operation in both sets element-wise over equally long
// arrays and answers (inline_complex_ops result, library_complex_ops result).
template <class Out, class Op, class... In>
std::pair<array<Out>, array<Out>> both_ops(Op op, const array<In>&... in) {
    const py::ssize_t n = std::get<0>(std::make_tuple(in.size()...));
    if (((in.size() != n) || ...)) throw std::invalid_argument("arrays of unequal length");
    array<Out> fast(n), general(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        fast.mutable_data()[i] = op(inline_complex_ops{}, in.data()[i]...);
        general.mutable_data()[i] = op(library_complex_ops{}, in.data()[i]...);
    }
    return {fast, general};
}

template <class Ops>
double psi_floor(double S, double K, double T, double r, double v_init, double kappa, double theta,
                 double sigma, double rho) {
    (void)K;
    const heston_model model = make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho);
    double checksum = 0.0;
    for (const double shift : {-1.0, 0.0}) {
        for (int i = 0; i <= trapezoid_intervals; ++i) {
            const double phi = trapezoid_node(i, heston_lower_limit, heston_upper_limit);
            checksum += detail::heston_psi<Ops>({phi, shift}, model).real();
        }
    }
    return checksum;
}

}  // namespace

void add_heston_internals(py::module_& m) {
    m.def("heston_characteristic_function",
          [](std::complex<double> u, double S, double T, double r, double v_init, double kappa,
             double theta, double sigma, double rho) {
              return heston_characteristic_function(
                  u, make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho));
          });
    m.def("p1_integrand", [](double phi, double S, double K, double T, double r, double v_init,
                             double kappa, double theta, double sigma, double rho) {
        return p1_integrand(phi, std::log(K),
                            make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho));
    });
    m.def("p2_integrand", [](double phi, double S, double K, double T, double r, double v_init,
                             double kappa, double theta, double sigma, double rho) {
        return p2_integrand(phi, std::log(K),
                            make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho));
    });
    // The rule over any Python callable; an exception it raises passes through.
    m.def("trapezoid_integral", [](const py::function& f, double a, double b) {
        return trapezoid_integral([&f](double x) { return f(x).cast<double>(); }, a, b);
    });
    m.def("trapezoid_node", &trapezoid_node, py::arg("i"), py::arg("a"), py::arg("b"));
    // The complex operations of the kernel in both sets, for bit comparisons.
    m.def("divide_both", [](const array<complex>& z, const array<complex>& w) {
        return both_ops<complex>([](auto ops, complex a, complex b) { return ops.divide(a, b); }, z,
                                 w);
    });
    m.def("unit_phase_both", [](const array<double>& angle) {
        return both_ops<complex>([](auto ops, double a) { return ops.unit_phase(a); }, angle);
    });
    m.def("principal_log_both", [](const array<complex>& z) {
        return both_ops<complex>([](auto ops, complex a) { return ops.principal_log(a); }, z);
    });
    m.def("real_of_quotient_by_imaginary_both", [](const array<complex>& z,
                                                   const array<double>& c) {
        return both_ops<double>(
            [](auto ops, complex a, double b) { return ops.real_of_quotient_by_imaginary(a, b); },
            z, c);
    });
    // The price with every complex operation done by the general routines:
    // the arithmetic the pricer had before its faster operations, kept as the
    // reference for bit comparisons and benchmarks.
    m.def("heston_call_price_library_ops", &detail::heston_price<library_complex_ops>);

    m.attr("heston_lower_limit") = heston_lower_limit;
    m.attr("heston_upper_limit") = heston_upper_limit;
    m.attr("trapezoid_intervals") = trapezoid_intervals;

    // The floor of one price: psi alone at the 402 frequencies the pricer
    // visits (phi - i and phi at each node of the rule), with the model's
    // frequency-independent part worked out once as the pricer does. The sum
    // of the real parts keeps the work from being optimised away. The library
    // form is the floor with the general complex routines, which is what the
    // pricer's floor was before its faster operations.
    m.def("heston_psi_floor", &psi_floor<inline_complex_ops>);
    m.def("heston_psi_floor_library_ops", &psi_floor<library_complex_ops>);
}

}  // namespace cpp_core::internal
