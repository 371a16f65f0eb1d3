// The calibration side of cpp_core._ext: residuals and their Jacobians for
// the least-squares fits of cpp_core._calibration, one call per iteration of
// the optimiser, computed with the interpreter lock released.
//
// Residuals are in implied-volatility terms: model price -> Black volatility
// through the core's implied-volatility engine, minus the market volatility,
// times the quote's scale (the square root of its weight). The Jacobian
// follows by the chain rule, d vol/dp = (d price/dp)/vega. Where the model
// price has no volatility (clamped to a bound) or a vanishing vega, the
// residual is linearised at the market volatility instead,
// (price - market price)/market vega, which agrees with the volatility
// residual to first order and keeps the Jacobian finite.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "batch/thread_pool.h"
#include "implied_vol/black.h"
#include "models/heston_fit_quadrature.h"
#include "models/heston_gradient.h"
#include "models/heston_lewis.h"
#include "models/sabr_gradient.h"
#include "module/public/option_conventions.h"
#include "module/public/registration.h"

namespace py = pybind11;

namespace cpp_core::binding {

using batch::parallel_for;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Below this share of the market vega the model's own vega no longer turns
// price changes into volatility changes reliably.
constexpr double vega_share_floor = 1e-3;

using array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using flags = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// The quotes of one fit, grouped by expiry into runs of equal expiry.
struct heston_quotes {
    double S, r;
    const double* K;
    const double* T;
    const bool* is_call;
    std::ptrdiff_t n;
};

void checked_length(const py::array& a, const char* name, std::ptrdiff_t n) {
    if (a.ndim() != 1 || a.shape(0) != n)
        throw py::value_error(std::string(name) + " must be one-dimensional of the quotes' length");
}

void check_params(const array& params) {
    if (params.size() != heston_parameter_count)
        throw py::value_error("params must hold five values");
}

// Prices and (when gradient is not null) price gradients of the quotes of one
// expiry, [begin, end): one model, nodes built once per band of log-moneyness
// and shared by its strikes, the same nodes heston_price(method="accurate")
// prices from.
void heston_expiry(const heston_quotes& q, const double* p, std::ptrdiff_t begin,
                   std::ptrdiff_t end, double* price, double* gradient) {
    const double T = q.T[begin];
    if (!heston_lewis_domain(q.S, T, q.r, p[0], p[1], p[2], p[3], p[4]) || !(p[3] > 0.0)) {
        for (std::ptrdiff_t i = begin; i < end; ++i) {
            price[i] = nan;
            if (gradient == nullptr) continue;
            for (int j = 0; j < heston_parameter_count; ++j)
                gradient[i * heston_parameter_count + j] = nan;
        }
        return;
    }
    const heston_lewis_model m = make_heston_lewis_model(q.S, T, q.r, p[0], p[1], p[2], p[3], p[4]);
    std::vector<heston_lewis_nodes> nodes;
    std::vector<heston_lewis_gradient_nodes> gradient_nodes;
    std::vector<bool> built;
    for (std::ptrdiff_t i = begin; i < end; ++i) {
        const auto b =
            static_cast<std::size_t>(heston_lewis_band(std::fabs(std::log(m.forward / q.K[i]))));
        if (b >= nodes.size()) {
            nodes.resize(b + 1);
            gradient_nodes.resize(b + 1);
            built.resize(b + 1, false);
        }
        if (!built[b]) {
            build_heston_lewis_nodes(m, static_cast<int>(b), nodes[b]);
            if (gradient != nullptr)
                build_heston_lewis_gradient_nodes(m, nodes[b], gradient_nodes[b]);
            built[b] = true;
        }
        if (gradient == nullptr) {
            price[i] = heston_lewis_price(m, nodes[b], q.K[i], q.is_call[i]);
            continue;
        }
        const heston_parameter_gradient g = heston_lewis_price_and_gradient(
            m, nodes[b], gradient_nodes[b], q.K[i], q.is_call[i], price[i]);
        for (int j = 0; j < heston_parameter_count; ++j)
            gradient[i * heston_parameter_count + j] = g[j];
    }
}

// Every run of equal expiry on its own, the runs spread over the threads.
void heston_prices_and_gradients(const heston_quotes& q, const double* p, double* price,
                                 double* gradient) {
    std::vector<std::ptrdiff_t> starts;
    for (std::ptrdiff_t i = 0; i < q.n; ++i) {
        if (i == 0 || !(q.T[i] == q.T[i - 1])) starts.push_back(i);
    }
    starts.push_back(q.n);
    const auto runs = static_cast<std::ptrdiff_t>(starts.size()) - 1;
    parallel_for(runs, 1, [&](std::ptrdiff_t b, std::ptrdiff_t e) {
        for (std::ptrdiff_t k = b; k < e; ++k)
            heston_expiry(q, p, starts[k], starts[k + 1], price, gradient);
    });
}

// One quote's residual and its row of the Jacobian (n_params entries) from
// the undiscounted model price and its gradient.
void volatility_residual(double F, double K, double T, bool is_call, double market_vol,
                         double scale, double price, const double* d_price, int n_params,
                         double* residual, double* row) {
    const double vol = option_implied_volatility(price, F, K, T, is_call);
    const double market_vega = black_vega(F, K, T, market_vol);
    const double vega = black_vega(F, K, T, vol);
    double divisor;
    if (vol == vol && vega >= vega_share_floor * market_vega && vega > 0.0) {
        *residual = scale * (vol - market_vol);
        divisor = vega;
    } else {
        *residual = scale * (price - black_price(F, K, T, market_vol, is_call)) / market_vega;
        divisor = market_vega;
    }
    if (row != nullptr) {
        for (int j = 0; j < n_params; ++j) row[j] = scale * d_price[j] / divisor;
    }
}

py::tuple heston_gradient_binding(double S, double r, const array& strikes, const array& expiries,
                                  const flags& is_call, const array& params) {
    const std::ptrdiff_t n = strikes.size();
    checked_length(strikes, "strikes", n);
    checked_length(expiries, "expiries", n);
    checked_length(is_call, "is_call", n);
    check_params(params);
    array price(n);
    array gradient({n, static_cast<std::ptrdiff_t>(heston_parameter_count)});
    const heston_quotes q{S, r, strikes.data(), expiries.data(), is_call.data(), n};
    const double* p = params.data();
    double* out_price = price.mutable_data();
    double* out_gradient = gradient.mutable_data();
    {
        py::gil_scoped_release release;
        heston_prices_and_gradients(q, p, out_price, out_gradient);
    }
    return py::make_tuple(price, gradient);
}

// Residuals and (when out_rows is not null) Jacobian rows of quotes [0, q.n)
// from their discounted prices and price gradients (the gradients, read only
// for the rows, are overwritten).
void heston_vol_residual_rows(const heston_quotes& q, const double* vols, const double* scale,
                              const double* price, double* gradient, double* out,
                              double* out_rows) {
    for (std::ptrdiff_t i = 0; i < q.n; ++i) {
        const double T = q.T[i];
        const double F = q.S * std::exp(q.r * T);  // as the model forms its forward
        const double discount = std::exp(-q.r * T);
        double* g = nullptr;
        if (out_rows != nullptr) {
            g = gradient + i * heston_parameter_count;
            for (int j = 0; j < heston_parameter_count; ++j) g[j] /= discount;
        }
        volatility_residual(F, q.K[i], T, q.is_call[i], vols[i], scale[i], price[i] / discount, g,
                            heston_parameter_count, out + i,
                            out_rows ? out_rows + i * heston_parameter_count : nullptr);
    }
}

void check_residual_inputs(std::ptrdiff_t n, const flags& is_call, const array& market_vols,
                           const array& scales, const array& params) {
    checked_length(is_call, "is_call", n);
    checked_length(market_vols, "market_vols", n);
    checked_length(scales, "scales", n);
    check_params(params);
}

// Residuals (and the Jacobian's rows when asked) of the quotes q from the
// prices and price gradients that price_with(params, price, gradient) fills
// (gradient null: prices only), computed with the interpreter lock released.
template <class PriceWith>
py::tuple vol_residuals_tuple(const heston_quotes& q, const flags& is_call,
                              const array& market_vols, const array& scales, const array& params,
                              bool jacobian, PriceWith&& price_with) {
    const std::ptrdiff_t n = q.n;
    check_residual_inputs(n, is_call, market_vols, scales, params);
    array residuals(n);
    array rows({jacobian ? n : 0, static_cast<std::ptrdiff_t>(heston_parameter_count)});
    const double* p = params.data();
    const double* vols = market_vols.data();
    const double* scale = scales.data();
    double* out = residuals.mutable_data();
    double* out_rows = jacobian ? rows.mutable_data() : nullptr;
    {
        py::gil_scoped_release release;
        std::vector<double> price(static_cast<std::size_t>(n));
        std::vector<double> gradient(jacobian ? static_cast<std::size_t>(n) * heston_parameter_count
                                              : 0);
        price_with(p, price.data(), jacobian ? gradient.data() : nullptr);
        heston_vol_residual_rows(q, vols, scale, price.data(), gradient.data(), out, out_rows);
    }
    if (!jacobian) return py::make_tuple(residuals, py::none());
    return py::make_tuple(residuals, rows);
}

py::tuple heston_residuals_binding(double S, double r, const array& strikes, const array& expiries,
                                   const flags& is_call, const array& market_vols,
                                   const array& scales, const array& params, bool jacobian) {
    const std::ptrdiff_t n = strikes.size();
    checked_length(strikes, "strikes", n);
    checked_length(expiries, "expiries", n);
    const heston_quotes q{S, r, strikes.data(), expiries.data(), is_call.data(), n};
    return vol_residuals_tuple(q, is_call, market_vols, scales, params, jacobian,
                               [&q](const double* p, double* price, double* gradient) {
                                   heston_prices_and_gradients(q, p, price, gradient);
                               });
}

// The quotes of a fit and the accurate pricer's nodes for them, built once at
// one parameter set and kept while the optimiser moves (see
// models/heston_fit_quadrature.h). Immutable once built, so calls may overlap.
class heston_fit_surface {
public:
    heston_fit_surface(double S, double r, const array& strikes, const array& expiries,
                       const array& params)
        : S_(S), r_(r) {
        const std::ptrdiff_t n = strikes.size();
        checked_length(strikes, "strikes", n);
        checked_length(expiries, "expiries", n);
        check_params(params);
        K_.assign(strikes.data(), strikes.data() + n);
        T_.assign(expiries.data(), expiries.data() + n);
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (!(K_[i] > 0.0) || !(T_[i] > 0.0) || !std::isfinite(K_[i]) || !std::isfinite(T_[i]))
                throw py::value_error("strikes and expiries must be positive and finite");
        }
        const double* p = params.data();
        groups_ = heston_fit_groups(S, r, K_.data(), T_.data(), n);
        bool built = true;
        {
            py::gil_scoped_release release;
            std::vector<char> ok(groups_.size(), 1);
            parallel_for(static_cast<std::ptrdiff_t>(groups_.size()), 1,
                         [&](std::ptrdiff_t b, std::ptrdiff_t e) {
                             for (std::ptrdiff_t g = b; g < e; ++g)
                                 ok[static_cast<std::size_t>(g)] = build_heston_fit_group(
                                     S_, r_, K_.data(), p, groups_[static_cast<std::size_t>(g)]);
                         });
            for (const char o : ok) built = built && o;
        }
        if (!built) throw py::value_error("params must lie in the model's domain with sigma > 0");
    }

    py::tuple residuals(const flags& is_call, const array& market_vols, const array& scales,
                        const array& params, bool jacobian) const {
        const auto n = static_cast<std::ptrdiff_t>(K_.size());
        const heston_quotes q{S_, r_, K_.data(), T_.data(), is_call.data(), n};
        return vol_residuals_tuple(q, is_call, market_vols, scales, params, jacobian,
                                   [this, &q](const double* p, double* price, double* gradient) {
                                       each_group([&](const heston_fit_group& g) {
                                           heston_fit_group_prices(S_, r_, K_.data(), q.is_call, p,
                                                                   g, price, gradient);
                                       });
                                   });
    }

    // Discounted prices on the fixed nodes.
    array prices(const flags& is_call, const array& params) const {
        const auto n = static_cast<std::ptrdiff_t>(K_.size());
        checked_length(is_call, "is_call", n);
        check_params(params);
        array price(n);
        const bool* calls = is_call.data();
        const double* p = params.data();
        double* out = price.mutable_data();
        {
            py::gil_scoped_release release;
            each_group([&](const heston_fit_group& g) {
                heston_fit_group_prices(S_, r_, K_.data(), calls, p, g, out, nullptr);
            });
        }
        return price;
    }

    // Whether both hold the same quotes on the same nodes, so that they price alike.
    bool same_nodes(const heston_fit_surface& other) const {
        if (S_ != other.S_ || r_ != other.r_ || K_ != other.K_ || T_ != other.T_ ||
            groups_.size() != other.groups_.size())
            return false;
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            if (groups_[g].u != other.groups_[g].u || groups_[g].weight != other.groups_[g].weight)
                return false;
        }
        return true;
    }

private:
    // fn(group) for every group, on the calling thread: on fixed nodes a whole
    // surface takes about a millisecond, no more than starting and joining a
    // thread costs on a busy machine (building the nodes is spread instead).
    template <class Fn>
    void each_group(Fn&& fn) const {
        for (const heston_fit_group& g : groups_) fn(g);
    }

    double S_, r_;
    std::vector<double> K_, T_;
    std::vector<heston_fit_group> groups_;
};

// m smiles of n strikes each (rows of strikes, market_vols and scales), the
// parameters (alpha, rho, nu) of smile i in row i of params: residuals
// (m, n) and their derivatives by the smile's own parameters (m, n, 3).
py::tuple sabr_residuals_binding(const array& forwards, const array& expiries, const array& strikes,
                                 const array& market_vols, const array& scales, const array& params,
                                 double beta) {
    if (strikes.ndim() != 2)
        throw py::value_error("strikes must be two-dimensional (smiles, strikes)");
    const std::ptrdiff_t m = strikes.shape(0), n = strikes.shape(1);
    checked_length(forwards, "forwards", m);
    checked_length(expiries, "expiries", m);
    for (const auto* a : {&market_vols, &scales}) {
        if (a->ndim() != 2 || a->shape(0) != m || a->shape(1) != n)
            throw py::value_error("market_vols and scales must have the shape of strikes");
    }
    if (params.ndim() != 2 || params.shape(0) != m || params.shape(1) != 3)
        throw py::value_error("params must hold (alpha, rho, nu) for each smile");
    array residuals({m, n});
    array rows({m, n, std::ptrdiff_t{3}});
    const double* F = forwards.data();
    const double* T = expiries.data();
    const double* K = strikes.data();
    const double* vols = market_vols.data();
    const double* scale = scales.data();
    const double* p = params.data();
    double* out = residuals.mutable_data();
    double* out_rows = rows.mutable_data();
    {
        py::gil_scoped_release release;
        for (std::ptrdiff_t s = 0; s < m; ++s) {
            const double alpha = p[s * 3], rho = p[s * 3 + 1], nu = p[s * 3 + 2];
            for (std::ptrdiff_t i = s * n; i < (s + 1) * n; ++i) {
                const sabr_vol_gradient g =
                    sabr_implied_vol_hagan_gradient(F[s], K[i], T[s], alpha, beta, rho, nu);
                out[i] = scale[i] * (g.vol - vols[i]);
                out_rows[i * 3 + 0] = scale[i] * g.d_alpha;
                out_rows[i * 3 + 1] = scale[i] * g.d_rho;
                out_rows[i * 3 + 2] = scale[i] * g.d_nu;
            }
        }
    }
    return py::make_tuple(residuals, rows);
}

py::tuple sabr_gradient_binding(double forward, double strike, double expiry, double alpha,
                                double beta, double rho, double nu) {
    const sabr_vol_gradient g =
        sabr_implied_vol_hagan_gradient(forward, strike, expiry, alpha, beta, rho, nu);
    return py::make_tuple(g.vol, g.d_alpha, g.d_rho, g.d_nu);
}

}  // namespace

void register_calibration(py::module_& m) {
    m.def("heston_price_gradient", &heston_gradient_binding, py::arg("spot"), py::arg("rate"),
          py::arg("strikes"), py::arg("expiries"), py::arg("is_call"), py::arg("params"),
          "Accurate Heston prices and their gradients by (v0, kappa, theta, sigma, rho); "
          "quotes grouped by expiry.");
    m.def("heston_vol_residuals", &heston_residuals_binding, py::arg("spot"), py::arg("rate"),
          py::arg("strikes"), py::arg("expiries"), py::arg("is_call"), py::arg("market_vols"),
          py::arg("scales"), py::arg("params"), py::arg("jacobian"),
          "Implied-volatility residuals of a Heston fit and (optionally) their Jacobian.");
    py::class_<heston_fit_surface>(m, "HestonFitSurface",
                                   "Quotes of a Heston fit with the accurate pricer's nodes built "
                                   "once, at the given parameters.")
        .def(py::init<double, double, const array&, const array&, const array&>(), py::arg("spot"),
             py::arg("rate"), py::arg("strikes"), py::arg("expiries"), py::arg("params"))
        .def("vol_residuals", &heston_fit_surface::residuals, py::arg("is_call"),
             py::arg("market_vols"), py::arg("scales"), py::arg("params"), py::arg("jacobian"),
             "Implied-volatility residuals and (optionally) their Jacobian on the fixed nodes; "
             "at the parameters the nodes were built for, those of heston_vol_residuals.")
        .def("prices", &heston_fit_surface::prices, py::arg("is_call"), py::arg("params"),
             "Discounted prices on the fixed nodes; at the parameters the nodes were built for, "
             "those of heston_accurate.")
        .def("same_nodes", &heston_fit_surface::same_nodes, py::arg("other"),
             "Whether both surfaces hold the same quotes on the same nodes.");
    m.def("sabr_vol_residuals", &sabr_residuals_binding, py::arg("forwards"), py::arg("expiries"),
          py::arg("strikes"), py::arg("market_vols"), py::arg("scales"), py::arg("params"),
          py::arg("beta"),
          "Volatility residuals of SABR smiles and their derivatives by each smile's "
          "(alpha, rho, nu).");
    m.def("sabr_vol_gradient", &sabr_gradient_binding, py::arg("forward"), py::arg("strike"),
          py::arg("expiry"), py::arg("alpha"), py::arg("beta"), py::arg("rho"), py::arg("nu"),
          "Hagan's SABR volatility and its derivatives by alpha, rho and nu.");
}

}  // namespace cpp_core::binding
