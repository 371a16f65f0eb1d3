#include <pybind11/complex.h>

#include <cmath>

#include "internal.h"
#include "models/heston.h"
#include "models/heston_characteristic.h"
#include "models/trapezoid.h"

namespace py = pybind11;

namespace cpp_core::internal {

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
    m.attr("heston_lower_limit") = heston_lower_limit;
    m.attr("heston_upper_limit") = heston_upper_limit;
    m.attr("trapezoid_intervals") = trapezoid_intervals;

    // The floor of one price: psi alone at the 402 frequencies the pricer
    // visits (phi - i and phi at each node of the rule), with the model's
    // frequency-independent part worked out once as the pricer does. The sum
    // of the real parts keeps the work from being optimised away.
    m.def("heston_psi_floor", [](double S, double K, double T, double r, double v_init,
                                 double kappa, double theta, double sigma, double rho) {
        (void)K;
        const heston_model model = make_heston_model(S, T, r, v_init, kappa, theta, sigma, rho);
        double checksum = 0.0;
        for (const double shift : {-1.0, 0.0}) {
            for (int i = 0; i <= trapezoid_intervals; ++i) {
                const double phi = trapezoid_node(i, heston_lower_limit, heston_upper_limit);
                checksum += heston_characteristic_function({phi, shift}, model).real();
            }
        }
        return checksum;
    });
}

}  // namespace cpp_core::internal
