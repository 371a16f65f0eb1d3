#include <pybind11/numpy.h>

#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"
#include "implied_vol/normalised_black.h"
#include "implied_vol/solver.h"
#include "internal.h"

namespace py = pybind11;

namespace cpp_core::internal {

// Scalar routines are exposed through py::vectorize: a call with floats returns
// a float, a call with arrays broadcasts in C++, which keeps dense test grids
// cheap.
void add_black_internals(py::module_& m) {
    m.attr("eps_root16") = eps_root16;
    m.attr("sqrt_dbl_max") = sqrt_dbl_max;
    m.attr("control_parameter_min") = control_parameter_min;
    m.attr("eps_root16_value") = eps_root16_value;
    m.attr("sqrt_dbl_max_value") = sqrt_dbl_max_value;
    m.attr("control_parameter_min_value") = control_parameter_min_value;

    m.def("truncate_toward_zero", py::vectorize(&truncate_toward_zero));
    m.def("erf_small_ratio", py::vectorize(&erf_small_ratio));
    m.def("erfc_mid_ratio", py::vectorize(&erfc_mid_ratio));
    m.def("erfc_tail_ratio", py::vectorize(&erfc_tail_ratio));
    m.def("erfc_kernel", py::vectorize(&erfc_kernel));
    m.def("erfcx_kernel", py::vectorize(&erfcx_kernel));

    py::list thresholds;
    for (double v : detail::expansion_order_thresholds) thresholds.append(v);
    m.attr("expansion_order_thresholds") = thresholds;
    py::list terms;
    for (int j = 0; j < detail::asymptotic_terms; ++j) {
        py::list row;
        for (int i = 0; i <= j; ++i) row.append(detail::asymptotic_term_coefficients[j][i]);
        terms.append(row);
    }
    m.attr("asymptotic_term_coefficients") = terms;

    m.def("normalised_price",
          py::vectorize(static_cast<double (*)(double, double)>(&normalised_price)));
    // The form that takes b_max = exp(x/2) from the caller, as the solver does.
    m.def("normalised_price_given_b_max",
          py::vectorize(static_cast<double (*)(double, double, double)>(&normalised_price)));
    m.def("normalised_price_split", &normalised_price_split);
    m.def("asymptotic_scaled_price", py::vectorize(&detail::asymptotic_scaled_price));
    m.def("small_vol_lead", py::vectorize(&detail::small_vol_lead));
    m.def("small_vol_scaled_price", py::vectorize(&detail::small_vol_scaled_price));
    m.def("erfc_form_price", py::vectorize(&detail::erfc_form_price));
    // The form normalised_price uses at (x, s): "asymptotic", "small_vol", "erfc_form".
    m.def("normalised_price_method", [](double x, double s) {
        switch (normalised_price_method(x, s)) {
            case price_method::asymptotic: return "asymptotic";
            case price_method::small_vol: return "small_vol";
            case price_method::erfc_form: break;
        }
        return "erfc_form";
    });

    m.def("erfcx_complement", py::vectorize(&detail::erfcx_complement));
    m.def("solve_normalised_vol", py::vectorize(&solve_normalised_vol));
    // The solver's region for (beta, x), by name, and whether its steps there
    // are of fourth order.
    m.def("normalised_vol_region", [](double beta, double x) {
        const solver_region region = normalised_vol_region(beta, x);
        const char* name = "zero_price";
        switch (region) {
            case solver_region::zero_price: break;
            case solver_region::negative_price: name = "negative_price"; break;
            case solver_region::at_or_above_bound: name = "at_or_above_bound"; break;
            case solver_region::at_the_money: name = "at_the_money"; break;
            case solver_region::lowest: name = "lowest"; break;
            case solver_region::lower_middle: name = "lower_middle"; break;
            case solver_region::upper_middle: name = "upper_middle"; break;
            case solver_region::upper: name = "upper"; break;
            case solver_region::highest: name = "highest"; break;
        }
        return py::make_tuple(name, fourth_order_steps(region, x));
    });
}

}  // namespace cpp_core::internal
