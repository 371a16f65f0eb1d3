#include <pybind11/complex.h>
#include <pybind11/functional.h>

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
              return heston_characteristic_function(u, S, T, r, v_init, kappa, theta, sigma,
                                                    rho);
          });
    m.def("p1_integrand", [](double phi, double S, double K, double T, double r, double v_init,
                             double kappa, double theta, double sigma, double rho) {
        return p1_integrand(phi, make_heston_model(S, K, T, r, v_init, kappa, theta, sigma, rho));
    });
    m.def("p2_integrand", [](double phi, double S, double K, double T, double r, double v_init,
                             double kappa, double theta, double sigma, double rho) {
        return p2_integrand(phi, make_heston_model(S, K, T, r, v_init, kappa, theta, sigma, rho));
    });
    // The rule over any Python callable (None gives an empty std::function).
    m.def("trapezoid_integral", &trapezoid_integral);
    m.attr("heston_lower_limit") = heston_lower_limit;
    m.attr("heston_upper_limit") = heston_upper_limit;
    m.attr("trapezoid_intervals") = trapezoid_intervals;

    // The floor of one price: psi alone at the 402 frequencies the pricer
    // visits (phi - i and phi at each node of the rule), with the model's
    // frequency-independent part worked out once as the pricer does. The sum
    // of the real parts keeps the work from being optimised away.
    m.def("heston_psi_floor", [](double S, double K, double T, double r, double v_init,
                                 double kappa, double theta, double sigma, double rho) {
        const heston_model model =
            make_heston_model(S, K, T, r, v_init, kappa, theta, sigma, rho);
        const double a = heston_lower_limit;
        const double b = heston_upper_limit;
        const double h = (b - a) / trapezoid_intervals;
        double checksum = 0.0;
        for (const double shift : {-1.0, 0.0}) {
            for (int i = 0; i <= trapezoid_intervals; ++i) {
                const double phi = i == trapezoid_intervals ? b : static_cast<double>(i) * h + a;
                checksum += heston_characteristic_function({phi, shift}, model).real();
            }
        }
        return checksum;
    });
}

}  // namespace cpp_core::internal
