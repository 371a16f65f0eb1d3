#include <pybind11/numpy.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "batch/calibration.h"
#include "internal.h"
#include "models/sabr_gradient.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {

using array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;

}  // namespace

void add_calibration_internals(py::module_& m) {
    // Accurate Heston prices of a chain and their gradients by (v0, kappa,
    // theta, sigma, rho): what the calibration's Jacobian is built from.
    m.def(
        "heston_price_gradient",
        [](double S, double r, const array& strikes, const array& expiries, const flags& is_call,
           const array& params) {
            const std::ptrdiff_t n = strikes.size();
            if (expiries.size() != n || is_call.size() != n || params.size() != 5)
                throw std::invalid_argument("one expiry and flag per strike, five params");
            array price(n);
            array gradient({n, std::ptrdiff_t{heston_parameter_count}});
            const std::vector<double> rates(static_cast<std::size_t>(n), r),
                dividends(static_cast<std::size_t>(n), 0.0);
            const batch::heston_quotes q{
                S, rates.data(), dividends.data(), strikes.data(), expiries.data(), is_call.data(),
                n};
            batch::heston_prices_and_gradients(q, params.data(), price.mutable_data(),
                                               gradient.mutable_data());
            return py::make_tuple(price, gradient);
        },
        py::arg("spot"), py::arg("rate"), py::arg("strikes"), py::arg("expiries"),
        py::arg("is_call"), py::arg("params"));
    // Hagan's SABR volatility and its derivatives by alpha, rho and nu.
    m.def(
        "sabr_vol_gradient",
        [](double F, double K, double T, double alpha, double beta, double rho, double nu) {
            const sabr_vol_gradient g = sabr_hagan_vol_gradient(F, K, T, alpha, beta, rho, nu);
            return py::make_tuple(g.vol, g.d_alpha, g.d_rho, g.d_nu);
        },
        py::arg("forward"), py::arg("strike"), py::arg("expiry"), py::arg("alpha"), py::arg("beta"),
        py::arg("rho"), py::arg("nu"));
}

}  // namespace cpp_core::internal
