// The calibration side of cpp_core._ext: the compiled fits of
// batch/calibration_fits.h, a whole fit per call, and the residuals and
// Jacobians of batch/calibration.h for SciPy's loop (optimizer="scipy"), one
// call per iteration; all with the interpreter lock released.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/calibration.h"
#include "batch/calibration_fits.h"
#include "module/public/python_watch.h"
#include "module/public/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

using array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// Takes the untyped py::array so that the double arrays and the bool flags share one check. It
// guards the raw pointers handed to the batch layer, which carry no length of their own.
void check_length(const py::array& a, const char* name, std::ptrdiff_t n) {
    if (a.ndim() != 1 || a.shape(0) != n)
        throw py::value_error(std::string(name) + " must be one-dimensional of the quotes' length");
}

// A rate or dividend yield per quote: one value for all, or one per quote.
std::vector<double> per_quote(const array& a, const char* name, std::ptrdiff_t n) {
    // A 0-d or length-1 array is spread over the quotes: 0.03 with n = 3 gives {0.03, 0.03, 0.03}.
    // With n = 1 a length-1 array goes to the copy below, which yields the same single value.
    if (a.ndim() == 0 || (a.ndim() == 1 && a.shape(0) == 1 && n != 1))
        return std::vector<double>(static_cast<std::size_t>(n), *a.data());
    check_length(a, name, n);
    return {a.data(), a.data() + n};
}

// The pointer borrows the buffer of params, so the array must outlive its use. Only the element
// count is checked, so shapes (5,) and (1, 5) both pass; c_style makes the values contiguous in
// either case.
const double* heston_params(const array& params) {
    if (params.size() != heston_parameter_count)
        throw py::value_error("params must hold five values");
    return params.data();
}

batch::vol_targets targets(std::ptrdiff_t n, const array& market_vols, const array& scales) {
    check_length(market_vols, "market_vols", n);
    check_length(scales, "scales", n);
    return {market_vols.data(), scales.data()};
}

// (residuals, Jacobian rows or None) of n quotes from fill(residuals, rows).
template <class Fill>
py::tuple residuals_tuple(std::ptrdiff_t n, bool jacobian, Fill&& fill) {
    // The arrays are made and their pointers taken before the lock is released, since creating
    // NumPy arrays needs it; fill then gets plain pointers to doubles.
    array residuals(n);
    // Without a Jacobian the array has zero rows, so nothing of size n is allocated for it, and
    // fill gets a null pointer. For 40 quotes the shape is (40, 5) or (0, 5).
    array rows({jacobian ? n : 0, static_cast<std::ptrdiff_t>(heston_parameter_count)});
    double* out = residuals.mutable_data();
    double* out_rows = jacobian ? rows.mutable_data() : nullptr;
    without_gil([&] { fill(out, out_rows); });
    if (!jacobian) return py::make_tuple(residuals, py::none());
    return py::make_tuple(residuals, rows);
}

// A Heston surface's quotes, checked: the per-quote rate and dividend
// vectors own what the quotes' pointers read (a move keeps their buffers; a
// copy would not, hence no copies).
struct heston_surface_quotes {
    std::vector<double> rate, dividend;
    // Points into rate and dividend above and into the caller's strikes, expiries and is_call
    // arrays, so it is usable only while all of them live.
    batch::heston_quotes quotes;
    batch::vol_targets target;
};

heston_surface_quotes checked_quotes(double S, const array& rate, const array& strikes,
                                     const array& expiries, const flags& is_call,
                                     const array& market_vols, const array& scales,
                                     const array& dividend) {
    // strikes sets n for the other arrays. size() counts elements of any shape, so the check of
    // strikes itself is there for its dimension: a (2, 3) array gives n = 6 and is then refused.
    const std::ptrdiff_t n = strikes.size();
    check_length(strikes, "strikes", n);
    check_length(expiries, "expiries", n);
    check_length(is_call, "is_call", n);
    // quotes starts empty because its pointers can be taken only once the two vectors sit in the
    // struct.
    heston_surface_quotes checked{per_quote(rate, "rate", n),
                                  per_quote(dividend, "dividend", n),
                                  {},
                                  targets(n, market_vols, scales)};
    checked.quotes = {S,
                      checked.rate.data(),
                      checked.dividend.data(),
                      strikes.data(),
                      expiries.data(),
                      is_call.data(),
                      n};
    return checked;
}

// Checks the quotes and expands the rates on each call, while the surface methods below reuse what
// make_surface built. checked stays on this frame until residuals_tuple returns, which keeps the
// pointers used by the lambda valid.
py::tuple heston_vol_residuals(double S, const array& rate, const array& strikes,
                               const array& expiries, const flags& is_call,
                               const array& market_vols, const array& scales, const array& params,
                               bool jacobian, const array& dividend) {
    const heston_surface_quotes checked =
        checked_quotes(S, rate, strikes, expiries, is_call, market_vols, scales, dividend);
    const double* p = heston_params(params);
    return residuals_tuple(checked.quotes.n, jacobian, [&](double* out, double* rows) {
        batch::heston_vol_residuals(checked.quotes, checked.target, p, out, rows);
    });
}

std::vector<double> as_vector(const array& a, const char* name, std::ptrdiff_t n) {
    check_length(a, name, n);
    return {a.data(), a.data() + n};
}

batch::heston_fit_surface make_surface(double S, const array& rate, const array& strikes,
                                       const array& expiries, const array& params,
                                       const array& dividend) {
    const std::ptrdiff_t n = strikes.size();
    // The copies are made with the lock held, as they read Python's arrays, and are then moved
    // into the constructor call, which runs without the lock. The surface takes no is_call or
    // market volatilities; those come with each later call.
    std::vector<double> K = as_vector(strikes, "strikes", n),
                        T = as_vector(expiries, "expiries", n), r = per_quote(rate, "rate", n),
                        q = per_quote(dividend, "dividend", n);
    const double* p = heston_params(params);
    return without_gil([&] {
        return batch::heston_fit_surface(S, std::move(r), std::move(q), std::move(K), std::move(T),
                                         p);
    });
}

py::tuple surface_residuals(const batch::heston_fit_surface& surface, const flags& is_call,
                            const array& market_vols, const array& scales, const array& params,
                            bool jacobian) {
    // The count comes from the surface, as strikes are not passed again: one built on 40 quotes
    // refuses an is_call of 39.
    const std::ptrdiff_t n = surface.size();
    check_length(is_call, "is_call", n);
    const batch::vol_targets target = targets(n, market_vols, scales);
    const double* p = heston_params(params);
    return residuals_tuple(n, jacobian, [&](double* out, double* rows) {
        surface.vol_residuals(is_call.data(), target, p, out, rows);
    });
}

array surface_prices(const batch::heston_fit_surface& surface, const flags& is_call,
                     const array& params) {
    const std::ptrdiff_t n = surface.size();
    check_length(is_call, "is_call", n);
    const double* p = heston_params(params);
    array price(n);
    double* out = price.mutable_data();
    without_gil([&] { surface.prices(is_call.data(), p, out); });
    return price;
}

// m smiles of n strikes each (rows of strikes, market_vols and scales), the
// parameters (alpha, rho, nu) of smile i in row i of params.
py::tuple sabr_vol_residuals(const array& forwards, const array& expiries, const array& strikes,
                             const array& market_vols, const array& scales, const array& params,
                             double beta) {
    if (strikes.ndim() != 2)
        throw py::value_error("strikes must be two-dimensional (smiles, strikes)");
    // The shape of strikes fixes that of everything else: m = 3 smiles of n = 7 strikes need 3
    // forwards, 3 expiries and params of (3, 3), and give residuals of (3, 7) and rows of (3, 7,
    // 3).
    const std::ptrdiff_t m = strikes.shape(0), n = strikes.shape(1);
    check_length(forwards, "forwards", m);
    check_length(expiries, "expiries", m);
    // Each dimension is compared, not just the size: a (7, 3) array holds as many values as a (3,
    // 7) one, but read through a bare pointer its values would land on the wrong strikes.
    for (const auto* a : {&market_vols, &scales}) {
        if (a->ndim() != 2 || a->shape(0) != m || a->shape(1) != n)
            throw py::value_error("market_vols and scales must have the shape of strikes");
    }
    // beta is one number for all smiles and not among the parameters, hence three columns here and
    // three derivatives per strike.
    if (params.ndim() != 2 || params.shape(0) != m || params.shape(1) != 3)
        throw py::value_error("params must hold (alpha, rho, nu) for each smile");
    array residuals({m, n});
    array rows({m, n, std::ptrdiff_t{3}});
    const batch::vol_targets target{market_vols.data(), scales.data()};
    double* out = residuals.mutable_data();
    double* out_rows = rows.mutable_data();
    without_gil([&] {
        batch::sabr_vol_residuals(m, n, forwards.data(), expiries.data(), strikes.data(), target,
                                  params.data(), beta, out, out_rows);
    });
    return py::make_tuple(residuals, rows);
}

// Bounds of `count` parameters.
void check_bounds(const array& lower, const array& upper, std::ptrdiff_t count) {
    if (lower.ndim() != 1 || upper.ndim() != 1 || lower.shape(0) != count ||
        upper.shape(0) != count)
        throw py::value_error("lower and upper must hold one bound per parameter");
}

// The test for at least 1 comes before the narrowing, and larger limits are clamped, so 3000000000
// becomes 2147483647 instead of wrapping to a negative int.
int evaluation_limit(std::int64_t max_evaluations) {
    if (max_evaluations < 1) throw py::value_error("max_evaluations must be at least 1");
    // a limit past an int's range is never reached: the loop counts in int
    return static_cast<int>(std::min<std::int64_t>(max_evaluations, INT_MAX));
}

// A whole fit is always watched: it may run for seconds, and Ctrl-C must
// reach it.
constexpr std::int64_t fit_work = watch_threshold;

// The compiled fits of m smiles: (x, counts (iterations, evaluations) per
// smile, status per smile as SciPy numbers it, cost per smile).
py::tuple sabr_calibrate(const array& forwards, const array& expiries, const array& strikes,
                         const array& market_vols, const array& scales, const array& starts,
                         double beta, bool fit_beta, const array& lower, const array& upper,
                         std::int64_t max_evaluations, const py::object& progress) {
    if (strikes.ndim() != 2)
        throw py::value_error("strikes must be two-dimensional (smiles, strikes)");
    const std::ptrdiff_t m = strikes.shape(0), n = strikes.shape(1);
    const std::ptrdiff_t width = fit_beta ? 4 : 3;
    check_length(forwards, "forwards", m);
    check_length(expiries, "expiries", m);
    for (const auto* a : {&market_vols, &scales}) {
        if (a->ndim() != 2 || a->shape(0) != m || a->shape(1) != n)
            throw py::value_error("market_vols and scales must have the shape of strikes");
    }
    if (starts.ndim() != 2 || starts.shape(0) != m || starts.shape(1) != width)
        throw py::value_error("starts must hold a row of parameters for each smile");
    // One pair of bounds arrays serves every smile, and three bounds are asked for even when width
    // is 4.
    check_bounds(lower, upper, 3);
    const int limit = evaluation_limit(max_evaluations);
    array x({m, width});
    py::array_t<std::int64_t> counts({m, std::ptrdiff_t{2}});
    py::array_t<int> status(m);
    array cost(m);
    // Plain C++ records, one per smile, that the fits can fill without the interpreter lock; the
    // NumPy arrays get their values afterwards.
    std::vector<batch::fit_outcome> outcomes(static_cast<std::size_t>(m));
    const batch::sabr_smiles smiles{
        m, n, forwards.data(), expiries.data(), strikes.data(), market_vols.data(), scales.data()};
    double* out = x.mutable_data();
    // fit_work equals watch_threshold, so the test work < watch_threshold fails and the call is
    // watched even with progress None. A cancellation or an exception from progress is thrown from
    // here, and the partly filled x never reaches the caller.
    watched_without_gil(progress, fit_work, [&] {
        batch::sabr_fits(smiles, starts.data(), beta, fit_beta, lower.data(), upper.data(), limit,
                         out, outcomes.data());
        // watched_without_gil keeps the result in a std::optional, which cannot hold void, so the
        // lambda returns a value nobody reads.
        return true;
    });
    auto c = counts.mutable_unchecked<2>();
    auto st = status.mutable_unchecked<1>();
    auto co = cost.mutable_unchecked<1>();
    for (std::ptrdiff_t s = 0; s < m; ++s) {
        const batch::fit_outcome& o = outcomes[static_cast<std::size_t>(s)];
        // njev stands for the iterations, in column 0; evaluations go in column 1.
        c(s, 0) = o.njev;
        c(s, 1) = o.nfev;
        st(s) = static_cast<int>(o.status);
        co(s) = o.cost;
    }
    return py::make_tuple(x, counts, status, cost);
}

// The compiled Heston fit from x0: (x, cost, evaluations, Jacobians, status
// as SciPy numbers it, discounted prices at x or None).
py::tuple heston_calibrate(double S, const array& rate, const array& strikes, const array& expiries,
                           const flags& is_call, const array& market_vols, const array& scales,
                           const array& x0, const array& lower, const array& upper,
                           std::int64_t max_evaluations, const array& dividend,
                           const py::object& progress) {
    const heston_surface_quotes checked =
        checked_quotes(S, rate, strikes, expiries, is_call, market_vols, scales, dividend);
    const double* p = heston_params(x0);
    check_bounds(lower, upper, heston_parameter_count);
    const int limit = evaluation_limit(max_evaluations);
    // The lambda borrows checked, p and the bounds, all of which live until this function returns.
    // If the fit is cancelled an exception leaves here, so the lines below see a finished fit.
    batch::heston_fit_result fit = watched_without_gil(progress, fit_work, [&] {
        return batch::heston_fit(checked.quotes, checked.target, p, lower.data(), upper.data(),
                                 limit);
    });
    py::object prices = py::none();
    // This constructor copies when given no base object, so the array does not depend on fit. An
    // empty vector becomes None, which callers must expect in place of an array.
    if (!fit.prices.empty()) prices = array(checked.quotes.n, fit.prices.data());
    // Evaluations come before Jacobians here, the reverse of the columns of counts in
    // sabr_calibrate.
    return py::make_tuple(array(heston_parameter_count, fit.x.data()), fit.outcome.cost,
                          fit.outcome.nfev, fit.outcome.njev, static_cast<int>(fit.outcome.status),
                          prices);
}

}  // namespace

// pybind11 matches the names to the C++ parameters by position, so their order must follow the
// signatures: lower and upper, both arrays, could be swapped without a compile error.
void register_calibration(py::module_& m) {
    // The default 0.0 reaches the function as a 0-d array, which per_quote spreads over the
    // quotes.
    m.def("heston_vol_residuals", &heston_vol_residuals, py::arg("spot"), py::arg("rate"),
          py::arg("strikes"), py::arg("expiries"), py::arg("is_call"), py::arg("market_vols"),
          py::arg("scales"), py::arg("params"), py::arg("jacobian"), py::arg("dividend") = 0.0,
          "Implied-volatility residuals of a Heston fit and (optionally) their Jacobian; rate "
          "and dividend one value or one per quote.");
    // Python owns the surface that make_surface returns. vol_residuals and prices release the
    // interpreter lock around their work; same_nodes is bound directly and runs with it held.
    py::class_<batch::heston_fit_surface>(m, "HestonFitSurface",
                                          "Quotes of a Heston fit with the accurate pricer's "
                                          "nodes built once, at the given parameters.")
        .def(py::init(&make_surface), py::arg("spot"), py::arg("rate"), py::arg("strikes"),
             py::arg("expiries"), py::arg("params"), py::arg("dividend") = 0.0)
        .def("vol_residuals", &surface_residuals, py::arg("is_call"), py::arg("market_vols"),
             py::arg("scales"), py::arg("params"), py::arg("jacobian"),
             "Implied-volatility residuals and (optionally) their Jacobian on the fixed nodes; "
             "at the parameters the nodes were built for, those of heston_vol_residuals.")
        .def("prices", &surface_prices, py::arg("is_call"), py::arg("params"),
             "Discounted prices on the fixed nodes; at the parameters the nodes were built for, "
             "those of heston_accurate.")
        .def("same_nodes", &batch::heston_fit_surface::same_nodes, py::arg("other"),
             "Whether both surfaces hold the same quotes on the same nodes.");
    m.def("sabr_vol_residuals", &sabr_vol_residuals, py::arg("forwards"), py::arg("expiries"),
          py::arg("strikes"), py::arg("market_vols"), py::arg("scales"), py::arg("params"),
          py::arg("beta"),
          "Volatility residuals of SABR smiles and their derivatives by each smile's "
          "(alpha, rho, nu).");
    // The compiled least-squares loops: a whole fit per call, the interpreter
    // lock released throughout.
    m.def("sabr_calibrate", &sabr_calibrate, py::arg("forwards"), py::arg("expiries"),
          py::arg("strikes"), py::arg("market_vols"), py::arg("scales"), py::arg("starts"),
          py::arg("beta"), py::arg("fit_beta"), py::arg("lower"), py::arg("upper"),
          py::arg("max_evaluations"), py::arg("progress") = py::none(),
          "Levenberg-Marquardt fits of SABR smiles, each on its own, over the threads: "
          "(x, counts, status, cost).");
    // dividend sits after max_evaluations here, not beside rate, so positional callers must mind
    // the order.
    m.def("heston_calibrate", &heston_calibrate, py::arg("spot"), py::arg("rate"),
          py::arg("strikes"), py::arg("expiries"), py::arg("is_call"), py::arg("market_vols"),
          py::arg("scales"), py::arg("x0"), py::arg("lower"), py::arg("upper"),
          py::arg("max_evaluations"), py::arg("dividend") = 0.0, py::arg("progress") = py::none(),
          "A Levenberg-Marquardt Heston fit in rounds on the accurate pricer's fixed nodes: "
          "(x, cost, evaluations, Jacobians, status, prices or None).");
}

}  // namespace cpp_core::binding
