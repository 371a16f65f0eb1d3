// The option side of cpp_core._ext: NumPy ufuncs over the loops of
// batch/elementwise.h and batch/heston_pricing.h. NumPy's ufunc machinery
// gives broadcasting, out=, casting of the inputs to float64, the
// __array_ufunc__ protocol (dask and other array types) and the release of
// the interpreter lock around the loops, none of which touches Python.
#include <pybind11/pybind11.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <cstddef>
#include <type_traits>

#include "batch/black_greek_blocks.h"
#include "batch/elementwise.h"
#include "batch/heston_pricing.h"
#include "batch/quote_status.h"
#include "module/public/python_watch.h"
#include "module/public/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

static_assert(sizeof(npy_intp) == sizeof(std::ptrdiff_t) && std::is_signed_v<npy_intp>,
              "NumPy's strides are read as std::ptrdiff_t");
static_assert(std::is_same_v<npy_bool, unsigned char>, "NumPy's bool is read as unsigned char");

// The ufunc inner-loop signature over a batch routine of (columns, n),
// watched for Ctrl-C from `WatchFrom` elements on (some 50 ms of work).
// NumPy hands a contiguous or broadcast operand to one call of the loop, and
// a buffered one (cast, misaligned) in calls of 8192 elements, each short.
template <void (*Loop)(const batch::strided_columns&, std::ptrdiff_t), std::ptrdiff_t WatchFrom>
void ufunc_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const batch::strided_columns columns{args, reinterpret_cast<const std::ptrdiff_t*>(steps)};
    const std::ptrdiff_t n = dimensions[0];
    watched_ufunc_loop(n, WatchFrom, [&] { Loop(columns, n); });
}

// A Heston price costs 4-15 us, an element-wise one 25-250 ns.
constexpr std::ptrdiff_t watch_heston_from = 4096;
constexpr std::ptrdiff_t watch_elementwise_from = std::ptrdiff_t{1} << 18;

template <class Kernel, class Flag>
constexpr PyUFuncGenericFunction elementwise =
    &ufunc_loop<&batch::elementwise<Kernel, Flag>, watch_elementwise_from>;

// The loop tables live as long as the process: NumPy keeps pointers to them.
// Two loops per flagged ufunc: is_call as bool, or as a double (non-zero is a
// call), so that Python bools, NumPy bools and numbers all find an exact loop.
// The result is a double but for quote_status's codes.
template <int Inputs, PyUFuncGenericFunction BoolLoop, PyUFuncGenericFunction DoubleLoop,
          char Output = NPY_DOUBLE>
struct flagged_tables {
    static constexpr int nin = Inputs + 1;
    PyUFuncGenericFunction functions[2] = {BoolLoop, DoubleLoop};
    void* data[2] = {nullptr, nullptr};
    char types[2 * (nin + 1)];
    flagged_tables() {
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < Inputs; ++k) types[t * (nin + 1) + k] = NPY_DOUBLE;
            types[t * (nin + 1) + Inputs] = t == 0 ? NPY_BOOL : NPY_DOUBLE;
            types[t * (nin + 1) + nin] = Output;
        }
    }
};

template <class Kernel>
using elementwise_tables =
    flagged_tables<Kernel::inputs, elementwise<Kernel, npy_bool>, elementwise<Kernel, double>>;

// forward, strike, expiry, vol, discount: the Greeks' loops in blocks
template <black_greek G>
using black_greek_tables =
    flagged_tables<5, &ufunc_loop<&batch::black_greek_blocks<G, npy_bool>, watch_elementwise_from>,
                   &ufunc_loop<&batch::black_greek_blocks<G, double>, watch_elementwise_from>>;

// black_greeks: the same inputs, five double results (delta, gamma, theta,
// vanna, volga).
struct black_greeks_tables {
    static constexpr int nin = 6;
    static constexpr int nout = 5;
    PyUFuncGenericFunction functions[2] = {
        &ufunc_loop<&batch::black_greeks_blocks<npy_bool>, watch_elementwise_from>,
        &ufunc_loop<&batch::black_greeks_blocks<double>, watch_elementwise_from>};
    void* data[2] = {nullptr, nullptr};
    char types[2 * (nin + nout)];
    black_greeks_tables() {
        for (int t = 0; t < 2; ++t) {
            char* row = types + t * (nin + nout);
            for (int k = 0; k < nin + nout; ++k) row[k] = NPY_DOUBLE;
            row[nin - 1] = t == 0 ? NPY_BOOL : NPY_DOUBLE;
        }
    }
};

// spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho
constexpr int heston_inputs = 10;
using heston_trapezoid_tables =
    flagged_tables<heston_inputs,
                   &ufunc_loop<&batch::heston_trapezoid_prices<npy_bool>, watch_heston_from>,
                   &ufunc_loop<&batch::heston_trapezoid_prices<double>, watch_heston_from>>;
using heston_accurate_tables =
    flagged_tables<heston_inputs,
                   &ufunc_loop<&batch::heston_accurate_prices<npy_bool>, watch_heston_from>,
                   &ufunc_loop<&batch::heston_accurate_prices<double>, watch_heston_from>>;
using heston_delta_tables =
    flagged_tables<heston_inputs,
                   &ufunc_loop<&batch::heston_accurate_deltas<npy_bool>, watch_heston_from>,
                   &ufunc_loop<&batch::heston_accurate_deltas<double>, watch_heston_from>>;
using heston_gamma_tables =
    flagged_tables<heston_inputs,
                   &ufunc_loop<&batch::heston_accurate_gammas<npy_bool>, watch_heston_from>,
                   &ufunc_loop<&batch::heston_accurate_gammas<double>, watch_heston_from>>;

template <class Kernel>
struct plain_tables {
    static constexpr int nin = Kernel::inputs;
    PyUFuncGenericFunction functions[1] = {elementwise<Kernel, void>};
    void* data[1] = {nullptr};
    char types[nin + 1];
    plain_tables() {
        for (int k = 0; k <= nin; ++k) types[k] = NPY_DOUBLE;
    }
};

template <class Tables>
void add_ufunc(py::module_& m, const char* name, const char* doc) {
    static Tables tables;
    constexpr int ntypes = sizeof(tables.functions) / sizeof(tables.functions[0]);
    PyObject* ufunc = PyUFunc_FromFuncAndData(tables.functions, tables.data, tables.types, ntypes,
                                              Tables::nin, 1, PyUFunc_None, name, doc, 0);
    if (ufunc == nullptr) throw py::error_already_set();
    m.add_object(name, py::reinterpret_steal<py::object>(ufunc));
}

void add_black_greeks_ufunc(py::module_& m) {
    static black_greeks_tables tables;
    PyObject* ufunc = PyUFunc_FromFuncAndData(
        tables.functions, tables.data, tables.types, 2, black_greeks_tables::nin,
        black_greeks_tables::nout, PyUFunc_None, "black_greeks",
        "(forward, strike, expiry, vol, discount, is_call) -> (delta, gamma, theta, vanna, volga)",
        0);
    if (ufunc == nullptr) throw py::error_already_set();
    m.add_object("black_greeks", py::reinterpret_steal<py::object>(ufunc));
}

// quote_status: five doubles (price, forward, strike, expiry, discount), the
// is_call flag as bool or double, and the code as int8.
using quote_status_tables =
    flagged_tables<5, &ufunc_loop<&batch::quote_status_loop<npy_bool>, watch_elementwise_from>,
                   &ufunc_loop<&batch::quote_status_loop<double>, watch_elementwise_from>,
                   NPY_INT8>;

}  // namespace

void register_options(py::module_& m) {
    if (_import_array() < 0 || _import_umath() < 0) throw py::error_already_set();
    add_ufunc<elementwise_tables<batch::implied_volatility_kernel>>(
        m, "implied_volatility",
        "(price, forward, strike, expiry, discount, is_call) -> volatility");
    add_ufunc<elementwise_tables<batch::black_price_kernel>>(
        m, "black_price", "(forward, strike, expiry, vol, discount, is_call) -> price");
    add_ufunc<plain_tables<batch::black_vega_kernel>>(
        m, "black_vega", "(forward, strike, expiry, vol, discount) -> vega");
    add_ufunc<plain_tables<batch::sabr_vol_kernel>>(
        m, "sabr_vol", "(forward, strike, expiry, alpha, beta, rho, nu) -> volatility");
    add_ufunc<heston_trapezoid_tables>(
        m, "heston_trapezoid",
        "(spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call) -> price");
    add_ufunc<heston_accurate_tables>(
        m, "heston_accurate",
        "(spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call) -> price");
    add_ufunc<black_greek_tables<black_greek::delta>>(
        m, "black_delta", "(forward, strike, expiry, vol, discount, is_call) -> delta");
    add_ufunc<black_greek_tables<black_greek::gamma>>(
        m, "black_gamma", "(forward, strike, expiry, vol, discount, is_call) -> gamma");
    add_ufunc<black_greek_tables<black_greek::theta>>(
        m, "black_theta", "(forward, strike, expiry, vol, discount, is_call) -> theta");
    add_ufunc<black_greek_tables<black_greek::vanna>>(
        m, "black_vanna", "(forward, strike, expiry, vol, discount, is_call) -> vanna");
    add_ufunc<black_greek_tables<black_greek::volga>>(
        m, "black_volga", "(forward, strike, expiry, vol, discount, is_call) -> volga");
    add_ufunc<quote_status_tables>(
        m, "quote_status", "(price, forward, strike, expiry, discount, is_call) -> int8 code");
    add_ufunc<heston_delta_tables>(
        m, "heston_delta",
        "(spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call) -> delta");
    add_ufunc<heston_gamma_tables>(
        m, "heston_gamma",
        "(spot, strike, expiry, rate, dividend, v0, kappa, theta, sigma, rho, is_call) -> gamma");
    add_black_greeks_ufunc(m);
}

}  // namespace cpp_core::binding
