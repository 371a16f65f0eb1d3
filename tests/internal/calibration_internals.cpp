/*
 * Registers three Python functions on the module it is given: a Heston pricer with parameter
 * gradients, Hagan's SABR volatility with its derivatives, and a least-squares solver driven by a
 * Python callable. The array inputs arrive as contiguous row-major doubles or bools, converted
 * where needed, so the library routines can read them through plain pointers. Those pointers carry
 * no lengths, so sizes are checked before a routine or copy uses them, and a mismatch reaches
 * Python as ValueError. Results go back as tuples of numbers and new arrays.
 */
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "batch/calibration.h"
#include "batch/least_squares.h"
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
            // size() counts elements whatever the array's shape. The quotes below hold bare
            // pointers with the single length n, so a shorter array would be read past its end.
            if (expiries.size() != n || is_call.size() != n || params.size() != 5)
                throw std::invalid_argument("one expiry and flag per strike, five params");
            array price(n);
            // One row per quote and one column per parameter, stored row after row, so the kernel
            // can fill it through one flat pointer.
            array gradient({n, std::ptrdiff_t{heston_parameter_count}});
            // The quotes take a rate and a dividend yield per option, so the one rate is repeated
            // n times and the yields are zero. Both vectors must outlive the call that reads them
            // through q.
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
    // The calibrations' least-squares solver on a problem written in Python:
    // fun(x) -> (m residuals, m x n Jacobian). Returns (x, cost, nfev, njev,
    // status as SciPy numbers it).
    m.def(
        "least_squares",
        [](const py::function& fun, const array& x0, const array& lower, const array& upper,
           std::ptrdiff_t m_residuals, int max_evaluations, bool jacobian_with_residuals) {
            const std::ptrdiff_t n = x0.size();
            if (lower.size() != n || upper.size() != n || m_residuals < 1 || max_evaluations < 1)
                throw std::invalid_argument("x0, lower and upper of one length; m, limit >= 1");
            const batch::lsq_residuals residuals = [&](const double* x, double* r, double* J) {
                // Without a base object pybind11 copies the n values, so fun may keep or change
                // its argument without touching the solver's x.
                const array at(n, x);
                const py::tuple out = fun(at);
                const array res = out[0].cast<array>();
                const array jac = out[1].cast<array>();
                // The copies below read exactly m and m * n values: with 3 residuals and 2
                // parameters the Jacobian needs 6. Only the count is compared, so fun must order
                // them as one row per residual.
                if (res.size() != m_residuals || jac.size() != m_residuals * n)
                    throw std::invalid_argument("fun gave residuals or a Jacobian of a wrong size");
                std::copy(res.data(), res.data() + m_residuals, r);
                // J is null when only residuals are wanted, yet fun must still return a Jacobian
                // of the right size, as it is converted and checked on every call.
                if (J != nullptr) std::copy(jac.data(), jac.data() + m_residuals * n, J);
            };
            const batch::lsq_result fit = batch::least_squares(
                residuals, m_residuals, {x0.data(), x0.data() + n}, lower.data(), upper.data(),
                max_evaluations, jacobian_with_residuals);
            // The array copies the solution out of fit, which ends with this call.
            return py::make_tuple(array(n, fit.x.data()), fit.cost, fit.nfev, fit.njev,
                                  static_cast<int>(fit.status));
        },
        py::arg("fun"), py::arg("x0"), py::arg("lower"), py::arg("upper"), py::arg("m"),
        py::arg("max_evaluations"), py::arg("jacobian_with_residuals") = true);
}

}  // namespace cpp_core::internal
