// The option side of cpp_core._ext: NumPy ufuncs over the core's option
// routines. NumPy's ufunc machinery gives broadcasting, out=, casting of the
// inputs to float64, the __array_ufunc__ protocol (dask and other array types)
// and the release of the interpreter lock around the loops below, none of
// which touches Python. Each loop splits its elements over threads; every
// element is computed on its own, so results never depend on the split.
#include <pybind11/pybind11.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "implied_vol/black.h"
#include "implied_vol/implied_volatility.h"
#include "models/heston.h"
#include "models/sabr.h"
#include "module/public/parallel.h"
#include "module/public/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// -- the public conventions over the core routines ---------------------------

// The core's volatility wherever it gives one. The core divides the
// normalised volatility by sqrt(T) as its last step, so a solve at T = 1
// returns that volatility unscaled, and dividing it by sqrt(T) here gives the
// core's result for T to the last bit. The core's special values (DBL_MAX at
// or above the bound, negative below intrinsic value) and a positive price
// at T = 0 have no volatility: NaN.
double option_implied_volatility(double price, double F, double K, double T, bool is_call) {
    if (!(F > 0.0) || !(K > 0.0) || T < 0.0) return nan;
    const double s = implied_volatility(price, F, K, 1.0, is_call ? 1.0 : -1.0);
    if (!(s >= 0.0) || s == DBL_MAX) return nan;
    if (T == 0.0) return s == 0.0 ? 0.0 : nan;
    return s / std::sqrt(T);
}

// The core's 0.0 for inputs outside the model's domain becomes NaN, and so
// does a correlation outside [-1, 1] (which the core would clamp).
double option_sabr_vol(double F, double K, double T, double alpha, double beta, double rho,
                       double nu) {
    if (F <= 0.0 || K <= 0.0 || T <= 0.0 || alpha <= 0.0 || nu < 0.0) return nan;
    if (rho < -1.0 || rho > 1.0) return nan;
    return sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu);
}

// -- element-wise loops -------------------------------------------------------

// Below this many elements a thread costs more to start than it saves.
constexpr std::ptrdiff_t min_items_per_thread = 2048;

template <class T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One ufunc inner loop: Kernel::inputs doubles, then (when Flag is not void)
// the is_call flag as Flag, then the double result.
template <class Kernel, class Flag>
void elementwise_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    constexpr int nin = Kernel::inputs;
    constexpr bool flagged = !std::is_void_v<Flag>;
    const std::ptrdiff_t n = dimensions[0];
    parallel_for(n, min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            double v[nin];
            for (int k = 0; k < nin; ++k) v[k] = load<double>(args[k] + i * steps[k]);
            bool is_call = true;
            if constexpr (flagged) is_call = load<Flag>(args[nin] + i * steps[nin]) != 0;
            const double r = Kernel::eval(v, is_call);
            std::memcpy(args[nin + flagged] + i * steps[nin + flagged], &r, sizeof r);
        }
    });
}

struct implied_volatility_kernel {
    static constexpr int inputs = 4;
    static double eval(const double* v, bool is_call) {
        return option_implied_volatility(v[0], v[1], v[2], v[3], is_call);
    }
};
struct black_price_kernel {
    static constexpr int inputs = 4;
    static double eval(const double* v, bool is_call) {
        return black_price(v[0], v[1], v[2], v[3], is_call);
    }
};
struct black_vega_kernel {
    static constexpr int inputs = 4;
    static double eval(const double* v, bool) { return black_vega(v[0], v[1], v[2], v[3]); }
};
struct sabr_vol_kernel {
    static constexpr int inputs = 7;
    static double eval(const double* v, bool) {
        return option_sabr_vol(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }
};
struct heston_trapezoid_kernel {
    static constexpr int inputs = 9;
    static double eval(const double* v, bool is_call) {
        const double call = heston_call_price(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        return is_call ? call : (call - v[0]) + std::exp((-v[3]) * v[2]) * v[1];
    }
};

// -- ufunc objects -------------------------------------------------------------

// The loop tables live as long as the process: NumPy keeps pointers to them.
template <class Kernel>
struct flagged_tables {
    static constexpr int nin = Kernel::inputs + 1;
    PyUFuncGenericFunction functions[2] = {&elementwise_loop<Kernel, npy_bool>,
                                           &elementwise_loop<Kernel, double>};
    void* data[2] = {nullptr, nullptr};
    char types[2 * (nin + 1)];
    flagged_tables() {
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < Kernel::inputs; ++k) types[t * (nin + 1) + k] = NPY_DOUBLE;
            types[t * (nin + 1) + Kernel::inputs] = t == 0 ? NPY_BOOL : NPY_DOUBLE;
            types[t * (nin + 1) + nin] = NPY_DOUBLE;
        }
    }
};

template <class Kernel>
struct plain_tables {
    static constexpr int nin = Kernel::inputs;
    PyUFuncGenericFunction functions[1] = {&elementwise_loop<Kernel, void>};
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
    PyObject* ufunc = PyUFunc_FromFuncAndData(tables.functions, tables.data, tables.types,
                                              ntypes, Tables::nin, 1, PyUFunc_None, name, doc, 0);
    if (ufunc == nullptr) throw py::error_already_set();
    m.add_object(name, py::reinterpret_steal<py::object>(ufunc));
}

}  // namespace

void register_options(py::module_& m) {
    if (_import_array() < 0 || _import_umath() < 0) throw py::error_already_set();
    add_ufunc<flagged_tables<implied_volatility_kernel>>(
        m, "implied_volatility", "(price, forward, strike, expiry, is_call) -> volatility");
    add_ufunc<flagged_tables<black_price_kernel>>(
        m, "black_price", "(forward, strike, expiry, vol, is_call) -> undiscounted price");
    add_ufunc<plain_tables<black_vega_kernel>>(m, "black_vega",
                                               "(forward, strike, expiry, vol) -> vega");
    add_ufunc<plain_tables<sabr_vol_kernel>>(
        m, "sabr_vol", "(forward, strike, expiry, alpha, beta, rho, nu) -> volatility");
    add_ufunc<flagged_tables<heston_trapezoid_kernel>>(
        m, "heston_trapezoid",
        "(spot, strike, expiry, rate, v0, kappa, theta, sigma, rho, is_call) -> price");
}

}  // namespace cpp_core::binding
