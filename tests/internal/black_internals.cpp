/*
 * Binds the inner pieces of the Black pricing, Greek and implied-volatility code to Python, so
 * that each can be called on its own. The Greek functions resolve a named instruction set to a
 * kernel table, describe the NumPy buffers as columns of pointers and byte steps, and hand both to
 * the batch block loops. The scalar routines are registered directly, nearly all through a
 * vectorising wrapper, and coefficient tables are copied into Python lists. Enumerated choices,
 * the price form and the solver region, are turned into strings. No state is kept between calls.
 */
#include <pybind11/numpy.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/black_greek_blocks.h"
#include "implied_vol/black_greek_kernels.h"
#include "implied_vol/constants.h"
#include "implied_vol/erf_kernels.h"
#include "implied_vol/normalised_black.h"
#include "implied_vol/solver.h"
#include "internal.h"

namespace py = pybind11;

namespace cpp_core::internal {

namespace {

using double_array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using flag_array = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// The Greeks' block kernels at a forced instruction set.
const black_greek_detail::kernels& greek_kernels_named(const std::string& level) {
    // The level goes through require_simd_level before its kernel table is fetched, so every
    // function here that runs Greek kernels passes this check by getting its table from this
    // helper.
    const simd_level forced = level_named(level);
    require_simd_level(forced);
    return black_greek_detail::kernels_at(forced);
}

// exp, log or erfc over the lanes of the Greeks' kernels, for any length (the
// kernels take multiples of the widest vector: padded with 1.0 here).
py::array_t<double> lane_function_at(const std::string& level, const std::string& name,
                                     const double_array& x) {
    const black_greek_detail::kernels& k = greek_kernels_named(level);
    // Stays null when no name below matches, which is how an unknown name is recognised before
    // anything is called. The level is resolved first, so a bad level is reported ahead of a bad
    // name.
    black_greek_detail::lane_function f = nullptr;
    if (name == "exp") f = k.exp;
    if (name == "log") f = k.log;
    if (name == "erfc") f = k.erfc;
    if (f == nullptr) throw std::invalid_argument("unknown lane function: " + name);
    const auto n = static_cast<std::ptrdiff_t>(x.size());
    constexpr std::ptrdiff_t w = black_greek_detail::block_multiple;
    // Rounds n up to a multiple of w by integer division: if w were 8, n = 13 would give 20 / 8 *
    // 8 = 16, n = 16 would stay 16 and n = 0 would stay 0.
    const std::ptrdiff_t padded = (n + w - 1) / w * w;
    // The filler is also evaluated by the kernel, and 1.0 is an ordinary argument for exp, log and
    // erfc alike; a filler of 0.0 would send log to minus infinity.
    std::vector<double> in(static_cast<std::size_t>(padded), 1.0);
    std::vector<double> out(static_cast<std::size_t>(padded));
    std::copy(x.data(), x.data() + n, in.begin());
    f(padded, in.data(), out.data());
    // Only the first n results are taken, which drops the padded lanes. Without a base object the
    // array copies the data, as it must because out is local.
    return py::array_t<double>(n, out.data());
}

template <black_greek G>
void greek_loop_at(const black_greek_detail::kernels& k, const batch::strided_columns& c,
                   std::ptrdiff_t n) {
    // The bool argument is the element type of the is_call column, so it has to agree with
    // flag_array and with the sizeof(bool) step the callers set.
    batch::black_greek_blocks_at<G, bool>(k, c, n);
}

// The length the 1-D arrays share, or invalid_argument.
template <class... Arrays>
std::ptrdiff_t common_length(const py::array& first, const Arrays&... rest) {
    // Element counts are compared and nothing is broadcast: a length-one array beside longer ones
    // is refused. The loops run n steps over every column, so a shorter one would be read past its
    // end.
    const auto n = static_cast<std::ptrdiff_t>(first.size());
    if (((rest.size() != n) || ...)) throw std::invalid_argument("arrays of different lengths");
    return n;
}

// A Greek through the ufunc's loop (blocks, scalar fallback, discount) at a
// forced instruction set, over 1-D arrays of one length.
py::array_t<double> black_greek_at(const std::string& level, const std::string& greek,
                                   const double_array& F, const double_array& K,
                                   const double_array& T, const double_array& vol,
                                   const double_array& discount, const flag_array& is_call) {
    const black_greek_detail::kernels& k = greek_kernels_named(level);
    const std::ptrdiff_t n = common_length(F, K, T, vol, discount, is_call);
    py::array_t<double> out(n);
    // Column order is fixed: F, K, T, vol, discount, the flag, then the output. Inputs and output
    // share one array of char*, hence the const_casts on the inputs.
    char* data[7] = {const_cast<char*>(reinterpret_cast<const char*>(F.data())),
                     const_cast<char*>(reinterpret_cast<const char*>(K.data())),
                     const_cast<char*>(reinterpret_cast<const char*>(T.data())),
                     const_cast<char*>(reinterpret_cast<const char*>(vol.data())),
                     const_cast<char*>(reinterpret_cast<const char*>(discount.data())),
                     const_cast<char*>(reinterpret_cast<const char*>(is_call.data())),
                     reinterpret_cast<char*>(out.mutable_data())};
    // Steps are in bytes. The c_style arrays are contiguous, so each step is just the element
    // size, with the flag column the only one that differs.
    const std::ptrdiff_t d = sizeof(double);
    const std::ptrdiff_t steps[7] = {d, d, d, d, d, sizeof(bool), d};
    const batch::strided_columns c{data, steps};
    // The Greek is a template parameter of the loop, so the run-time name has to be matched to an
    // instantiation here. A new Greek needs its own branch.
    if (greek == "delta") greek_loop_at<black_greek::delta>(k, c, n);
    else if (greek == "gamma") greek_loop_at<black_greek::gamma>(k, c, n);
    else if (greek == "theta") greek_loop_at<black_greek::theta>(k, c, n);
    else if (greek == "vanna") greek_loop_at<black_greek::vanna>(k, c, n);
    else if (greek == "volga") greek_loop_at<black_greek::volga>(k, c, n);
    else throw std::invalid_argument("unknown Greek: " + greek);
    return out;
}

// The five Greeks at once through the ufunc's loop at a forced instruction
// set: (delta, gamma, theta, vanna, volga).
py::tuple black_greeks_at(const std::string& level, const double_array& F, const double_array& K,
                          const double_array& T, const double_array& vol,
                          const double_array& discount, const flag_array& is_call) {
    const black_greek_detail::kernels& k = greek_kernels_named(level);
    const std::ptrdiff_t n = common_length(F, K, T, vol, discount, is_call);
    py::array_t<double> out[5] = {py::array_t<double>(n), py::array_t<double>(n),
                                  py::array_t<double>(n), py::array_t<double>(n),
                                  py::array_t<double>(n)};
    // Only the six inputs are listed; the remaining five pointers start null and must be filled
    // with the output buffers before the loop runs.
    char* data[11] = {const_cast<char*>(reinterpret_cast<const char*>(F.data())),
                      const_cast<char*>(reinterpret_cast<const char*>(K.data())),
                      const_cast<char*>(reinterpret_cast<const char*>(T.data())),
                      const_cast<char*>(reinterpret_cast<const char*>(vol.data())),
                      const_cast<char*>(reinterpret_cast<const char*>(discount.data())),
                      const_cast<char*>(reinterpret_cast<const char*>(is_call.data()))};
    std::ptrdiff_t steps[11];
    for (int j = 0; j < 11; ++j) steps[j] = sizeof(double);
    // Slot 5 is the flag column. Left at sizeof(double), its step would skip over flags and run
    // beyond the buffer.
    steps[5] = sizeof(bool);
    // Outputs occupy slots 6 to 10, in the order of the returned tuple: delta is out[0] in slot 6,
    // volga out[4] in slot 10.
    for (int r = 0; r < 5; ++r) data[6 + r] = reinterpret_cast<char*>(out[r].mutable_data());
    batch::black_greeks_blocks_at<bool>(k, batch::strided_columns{data, steps}, n);
    return py::make_tuple(out[0], out[1], out[2], out[3], out[4]);
}

}  // namespace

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
    // These three take whole arrays and check lengths themselves, so they are bound without
    // py::vectorize.
    m.def("lane_function_at", &lane_function_at);
    m.def("black_greek_at", &black_greek_at);
    m.def("black_greeks_at", &black_greeks_at);

    py::list thresholds;
    for (double v : detail::expansion_order_thresholds) thresholds.append(v);
    m.attr("expansion_order_thresholds") = thresholds;
    py::list terms;
    for (int j = 0; j < detail::asymptotic_terms; ++j) {
        py::list row;
        // The table is read as a triangle: row j gives j + 1 coefficients, so row 0 has one and
        // row 2 has three. Entries with i > j are not exported.
        for (int i = 0; i <= j; ++i) row.append(detail::asymptotic_term_coefficients[j][i]);
        terms.append(row);
    }
    m.attr("asymptotic_term_coefficients") = terms;

    // The function is overloaded, so the cast is needed to pick the two-argument form;
    // py::vectorize could not deduce a signature from the bare name.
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
        // There is no default case: erfc_form leaves the switch for the final return, and so would
        // an enumerator added without a case, which would then be reported as "erfc_form".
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
        // Doubles as the answer for zero_price, whose case only breaks. A region added to the enum
        // without a case here would also come out under this name.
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
        // The order of the steps is asked for with x as well as the region, so the flag is
        // returned beside the name instead of being left for the caller to infer from it.
        return py::make_tuple(name, fourth_order_steps(region, x));
    });
}

}  // namespace cpp_core::internal
