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

#include <array>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "batch/thread_pool.h"
#include "implied_vol/black.h"
#include "implied_vol/implied_volatility.h"
#include "models/heston.h"
#include "models/heston_lewis.h"
#include "models/sabr.h"
#include "module/public/option_conventions.h"
#include "module/public/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

using batch::num_threads;
using batch::parallel_for;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// -- the public conventions over the core routines ---------------------------

// The core's 0.0 for inputs outside the model's domain becomes NaN, and so
// does a correlation outside [-1, 1] (which the core would clamp).
double option_sabr_vol(double F, double K, double T, double alpha, double beta, double rho,
                       double nu) {
    if (F <= 0.0 || K <= 0.0 || T <= 0.0 || alpha <= 0.0 || nu < 0.0) return nan;
    if (rho < -1.0 || rho > 1.0) return nan;
    return sabr_implied_vol_hagan(F, K, T, alpha, beta, rho, nu);
}

// -- element-wise loops -------------------------------------------------------

// Numeric trouble is answered by NaN in the results, so the floating-point
// flags it raised are cleared before NumPy reads them: no warnings, and the
// same behaviour whether the work ran on this thread or on others.
struct clear_fp_flags_on_exit {
    ~clear_fp_flags_on_exit() { std::feclearexcept(FE_ALL_EXCEPT); }
};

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
    const clear_fp_flags_on_exit clear;
    parallel_for(n, Kernel::min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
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

// Each kernel's elements per thread: a piece of about 50 us, well above the
// few microseconds of handing it to a pooled worker. One element costs about
// 250 ns (implied volatility), 55 ns (price), 25 ns (vega), 75 ns (SABR).
struct implied_volatility_kernel {
    static constexpr int inputs = 4;
    static constexpr std::ptrdiff_t min_items_per_thread = 256;
    static double eval(const double* v, bool is_call) {
        return option_implied_volatility(v[0], v[1], v[2], v[3], is_call);
    }
};
struct black_price_kernel {
    static constexpr int inputs = 4;
    static constexpr std::ptrdiff_t min_items_per_thread = 1024;
    static double eval(const double* v, bool is_call) {
        return black_price(v[0], v[1], v[2], v[3], is_call);
    }
};
struct black_vega_kernel {
    static constexpr int inputs = 4;
    static constexpr std::ptrdiff_t min_items_per_thread = 2048;
    static double eval(const double* v, bool) { return black_vega(v[0], v[1], v[2], v[3]); }
};
struct sabr_vol_kernel {
    static constexpr int inputs = 7;
    static constexpr std::ptrdiff_t min_items_per_thread = 512;
    static double eval(const double* v, bool) {
        return option_sabr_vol(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    }
};
// -- Heston: strikes sharing a model share the characteristic function -------

// Loop arguments: spot, strike, expiry, rate, v0, kappa, theta, sigma, rho,
// is_call, result. The eight model inputs are all but the strike.
constexpr int heston_inputs = 9;
constexpr std::array<int, 8> heston_model_args{0, 2, 3, 4, 5, 6, 7, 8};
// A run of one model is priced in pieces of at most this many strikes, so
// that a long run still spreads over the threads.
constexpr std::ptrdiff_t heston_piece = 256;
// Strikes of one piece go to another thread only in groups at least this
// large: a strike costs some 4-15 us after the piece's nodes (about 75 us for
// the fixed rule, 250 us for Lewis's bands), so a group is worth 60 us or
// more, against a few microseconds of handing it to a pooled worker.
constexpr std::ptrdiff_t min_strikes_per_thread = 16;
// Pieces of runs go to the threads one by one: each builds its own nodes
// first, so even a single strike costs 60 us or more.
constexpr std::ptrdiff_t min_runs_per_thread = 1;

struct heston_element {
    char** args;
    const npy_intp* steps;
    double input(int k, std::ptrdiff_t i) const { return load<double>(args[k] + i * steps[k]); }
    void store(std::ptrdiff_t i, double v) const {
        std::memcpy(args[heston_inputs + 1] + i * steps[heston_inputs + 1], &v, sizeof v);
    }
    // Bitwise, so that NaN inputs group like any other value.
    bool same_model(std::ptrdiff_t i, std::ptrdiff_t j) const {
        for (const int k : heston_model_args) {
            if (steps[k] != 0 &&
                std::memcmp(args[k] + i * steps[k], args[k] + j * steps[k], sizeof(double)) != 0)
                return false;
        }
        return true;
    }
};

// The fixed rule: each strike bit-identical to heston_call_price; puts by
// parity, (call - S) + e^(-rT) K, the discount factor formed as the pricer
// forms it.
struct heston_trapezoid_method {
    template <class Flag>
    static void price(const heston_element& e, std::ptrdiff_t begin, std::ptrdiff_t end,
                      bool inner_threads) {
        const double S = e.input(0, begin), T = e.input(2, begin), r = e.input(3, begin);
        const heston_model m =
            make_heston_model(S, T, r, e.input(4, begin), e.input(5, begin), e.input(6, begin),
                              e.input(7, begin), e.input(8, begin));
        // The nodes cost about one scalar price: less than starting a thread.
        heston_nodes nodes;
        evaluate_heston_nodes(m, nodes);
        const double discount = std::exp((-r) * T);
        parallel_for(end - begin, inner_threads ? min_strikes_per_thread : end - begin,
                     [&](std::ptrdiff_t b, std::ptrdiff_t f) {
                         for (std::ptrdiff_t i = begin + b; i < begin + f; ++i) {
                             const double K = e.input(1, i);
                             const double call = heston_call_price_from_nodes(m, nodes, K);
                             const bool is_call = load<Flag>(e.args[heston_inputs] +
                                                             i * e.steps[heston_inputs]) != 0;
                             e.store(i, is_call ? call : (call - S) + discount * K);
                         }
                     });
    }
};

// Lewis's integral: the nodes of each band of log-moneyness are built once
// per piece and depend on the model and the band alone.
struct heston_accurate_method {
    template <class Flag>
    static void price(const heston_element& e, std::ptrdiff_t begin, std::ptrdiff_t end,
                      bool inner_threads) {
        const double p[8] = {e.input(0, begin), e.input(2, begin), e.input(3, begin),
                             e.input(4, begin), e.input(5, begin), e.input(6, begin),
                             e.input(7, begin), e.input(8, begin)};
        if (!heston_lewis_domain(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])) {
            for (std::ptrdiff_t i = begin; i < end; ++i) e.store(i, nan);
            return;
        }
        const heston_lewis_model m =
            make_heston_lewis_model(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        std::vector<int> band(static_cast<std::size_t>(end - begin));
        std::vector<heston_lewis_nodes> nodes;
        std::vector<bool> built;
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            const int b = heston_lewis_band(std::fabs(std::log(m.forward / e.input(1, i))));
            band[static_cast<std::size_t>(i - begin)] = b;
            if (static_cast<std::size_t>(b) >= nodes.size()) {
                nodes.resize(static_cast<std::size_t>(b) + 1);
                built.resize(static_cast<std::size_t>(b) + 1, false);
            }
            if (!built[static_cast<std::size_t>(b)]) {
                build_heston_lewis_nodes(m, b, nodes[static_cast<std::size_t>(b)]);
                built[static_cast<std::size_t>(b)] = true;
            }
        }
        parallel_for(
            end - begin, inner_threads ? min_strikes_per_thread : end - begin,
            [&](std::ptrdiff_t b, std::ptrdiff_t f) {
                for (std::ptrdiff_t i = begin + b; i < begin + f; ++i) {
                    const bool is_call =
                        load<Flag>(e.args[heston_inputs] + i * e.steps[heston_inputs]) != 0;
                    const auto& n =
                        nodes[static_cast<std::size_t>(band[static_cast<std::size_t>(i - begin)])];
                    e.store(i, heston_lewis_price(m, n, e.input(1, i), is_call));
                }
            });
    }
};

template <class Method, class Flag>
void heston_loop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
    const heston_element e{args, steps};
    const clear_fp_flags_on_exit clear;
    const std::ptrdiff_t n = dimensions[0];
    std::vector<std::ptrdiff_t> starts;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (i == 0 || i - starts.back() >= heston_piece || !e.same_model(i, i - 1))
            starts.push_back(i);
    }
    starts.push_back(n);
    const std::ptrdiff_t pieces = static_cast<std::ptrdiff_t>(starts.size()) - 1;
    // Few pieces: each spreads its own work over the threads instead.
    const bool inner_threads = pieces < num_threads();
    parallel_for(pieces, min_runs_per_thread, [&](std::ptrdiff_t b, std::ptrdiff_t f) {
        for (std::ptrdiff_t k = b; k < f; ++k)
            Method::template price<Flag>(e, starts[k], starts[k + 1], inner_threads);
    });
}

// -- ufunc objects -------------------------------------------------------------

// The loop tables live as long as the process: NumPy keeps pointers to them.
// Two loops per flagged ufunc: is_call as bool, or as a double (non-zero is a
// call), so that Python bools, NumPy bools and numbers all find an exact loop.
template <int Inputs, PyUFuncGenericFunction BoolLoop, PyUFuncGenericFunction DoubleLoop>
struct flagged_tables {
    static constexpr int nin = Inputs + 1;
    PyUFuncGenericFunction functions[2] = {BoolLoop, DoubleLoop};
    void* data[2] = {nullptr, nullptr};
    char types[2 * (nin + 1)];
    flagged_tables() {
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < Inputs; ++k) types[t * (nin + 1) + k] = NPY_DOUBLE;
            types[t * (nin + 1) + Inputs] = t == 0 ? NPY_BOOL : NPY_DOUBLE;
            types[t * (nin + 1) + nin] = NPY_DOUBLE;
        }
    }
};

template <class Kernel>
using elementwise_tables = flagged_tables<Kernel::inputs, &elementwise_loop<Kernel, npy_bool>,
                                          &elementwise_loop<Kernel, double>>;
template <class Method>
using heston_tables =
    flagged_tables<heston_inputs, &heston_loop<Method, npy_bool>, &heston_loop<Method, double>>;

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
    PyObject* ufunc = PyUFunc_FromFuncAndData(tables.functions, tables.data, tables.types, ntypes,
                                              Tables::nin, 1, PyUFunc_None, name, doc, 0);
    if (ufunc == nullptr) throw py::error_already_set();
    m.add_object(name, py::reinterpret_steal<py::object>(ufunc));
}

}  // namespace

void register_options(py::module_& m) {
    if (_import_array() < 0 || _import_umath() < 0) throw py::error_already_set();
    add_ufunc<elementwise_tables<implied_volatility_kernel>>(
        m, "implied_volatility", "(price, forward, strike, expiry, is_call) -> volatility");
    add_ufunc<elementwise_tables<black_price_kernel>>(
        m, "black_price", "(forward, strike, expiry, vol, is_call) -> undiscounted price");
    add_ufunc<plain_tables<black_vega_kernel>>(m, "black_vega",
                                               "(forward, strike, expiry, vol) -> vega");
    add_ufunc<plain_tables<sabr_vol_kernel>>(
        m, "sabr_vol", "(forward, strike, expiry, alpha, beta, rho, nu) -> volatility");
    add_ufunc<heston_tables<heston_trapezoid_method>>(
        m, "heston_trapezoid",
        "(spot, strike, expiry, rate, v0, kappa, theta, sigma, rho, is_call) -> price");
    add_ufunc<heston_tables<heston_accurate_method>>(
        m, "heston_accurate",
        "(spot, strike, expiry, rate, v0, kappa, theta, sigma, rho, is_call) -> price");
}

}  // namespace cpp_core::binding
