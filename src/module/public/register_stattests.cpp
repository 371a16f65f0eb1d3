// The further tests of the time-series side of cpp_core._ext (variance ratio,
// Johansen): panels of batch/panels.h, with options that
// cpp_core._validation has already checked and turned into enums.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <new>
#include <string>

#include "batch/panels.h"
#include "module/public/panel_arrays.h"
#include "module/public/python_watch.h"
#include "module/public/registration.h"
#include "timeseries/johansen_critical_values.h"

namespace py = pybind11;

namespace cpp_core::binding {

namespace {

using float64_array = py::array_t<double>;

// One result per row of y. The panel runs on plain C++ data, and the Python arrays are built only
// afterwards. A row that could not be tested makes the whole call raise, so the caller gets either
// every row's numbers or an exception, and no partial dict.
py::dict variance_ratio_panel(const float64_array& y, std::int64_t lags, trend_terms terms,
                              bool debiased, bool robust, bool overlap, batch::nan_policy policy,
                              const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "y");
    const variance_ratio_options options{lags, terms, debiased, robust, overlap};
    // The second argument is a work estimate, not a limit. The robust form is counted once per
    // lag, so 100 rows of 1000 values with lags = 5 count as 500000, against 100000 without it.
    // The lambda runs without the interpreter lock and must keep to plain values such as the view,
    // the options and the policy; touching a Python object there would be an error.
    const auto results =
        watched_without_gil(progress, panel.rows * panel.cols * (robust ? lags : 1),
                            [&] { return batch::variance_ratio_panel(panel, options, policy); });
    // Comes before any item is read, so the loop below copies only from a panel that passed this
    // check.
    raise_first_failure(results, "series");
    const auto m = static_cast<py::ssize_t>(results.items.size());
    py::array_t<double> statistic(m), pvalue(m), ratio(m);
    py::array_t<std::int64_t> nobs(m);
    // The unchecked accessors verify the number of dimensions once, here, and no index after that.
    // The loop stays in range because all four arrays and the loop bound use the same m.
    auto st = statistic.mutable_unchecked<1>();
    auto pv = pvalue.mutable_unchecked<1>();
    auto vr = ratio.mutable_unchecked<1>();
    auto nb = nobs.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < m; ++i) {
        const variance_ratio_result& r = results.items[static_cast<std::size_t>(i)];
        st(i) = r.statistic;
        pv(i) = r.pvalue;
        vr(i) = r.ratio;
        nb(i) = r.nobs;
    }
    py::dict d;
    d["statistic"] = statistic;
    d["pvalue"] = pvalue;
    d["vr"] = ratio;
    d["nobs"] = nobs;
    return d;
}

// One result per basket of p consecutive rows. Each basket gives p eigenvalues, p statistics of
// either kind and a p by p block of eigenvectors, so the outputs have shapes (m, p) and (m, p, p),
// with nobs of length m.
py::dict johansen_panel(const float64_array& y, std::int32_t p, std::int32_t det_order,
                        std::int32_t k_ar_diff, batch::nan_policy policy,
                        const py::object& progress) {
    const batch::matrix_view panel = matrix_of(y, "Y");
    // Work grows with the lagged differences: k_ar_diff = 1 counts the panel twice, k_ar_diff = 0
    // once.
    const auto results = watched_without_gil(
        progress, panel.rows * panel.cols * (k_ar_diff + 1),
        [&] { return batch::johansen_panel(panel, p, det_order, k_ar_diff, policy); });
    raise_first_failure(results, "basket");
    const auto m = static_cast<py::ssize_t>(results.items.size());
    const auto k = static_cast<py::ssize_t>(p);
    // NumPy memory allocated this way is not initialised, so the loop has to write every cell,
    // including those of baskets without a result.
    py::array_t<double> eig({m, k}), evec({m, k, k}), trace({m, k}), max_eig({m, k});
    py::array_t<std::int64_t> nobs(m);
    // Raw pointers suffice because new arrays are contiguous in row-major order. With k = 3, item
    // 2, j = 1 and l = 2, eig is written at 2 * 3 + 1 = 7 and evec at 7 * 3 + 2 = 23.
    double* e = eig.mutable_data();
    double* v = evec.mutable_data();
    double* tr = trace.mutable_data();
    double* mx = max_eig.mutable_data();
    for (py::ssize_t i = 0; i < m; ++i) {
        const johansen_result& r = results.items[static_cast<std::size_t>(i)];
        nobs.mutable_at(i) = r.nobs;
        // An empty eig stands for all four vectors of the basket. The flag must be tested before
        // each element access, since indexing an empty vector is undefined; nobs is copied either
        // way.
        const bool tested = !r.eig.empty();  // else NaN input under propagate
        for (py::ssize_t j = 0; j < k; ++j) {
            const auto u = static_cast<std::size_t>(j);
            e[i * k + j] = tested ? r.eig[u] : quiet_nan;
            tr[i * k + j] = tested ? r.trace[u] : quiet_nan;
            mx[i * k + j] = tested ? r.max_eig[u] : quiet_nan;
            for (py::ssize_t l = 0; l < k; ++l)
                v[(i * k + j) * k + l] =
                    tested ? r.evec[static_cast<std::size_t>(j * k + l)] : quiet_nan;
        }
    }
    py::dict d;
    d["eig"] = eig;
    d["evec"] = evec;
    d["trace_stat"] = trace;
    d["max_eig_stat"] = max_eig;
    d["nobs"] = nobs;
    return d;
}

// The 90, 95 and 99 % critical values for p series, row r for rank r (p - r
// directions), as (trace, max_eig); NaN rows beyond the tables' 12 directions.
py::tuple johansen_critical_values(std::int32_t p, std::int32_t det_order) {
    // Keeps the table index det_order + 1 within 0 to 2; -1 selects the first table.
    if (det_order < -1 || det_order > 1) throw py::value_error("det_order must be -1, 0 or 1");
    py::array_t<double> trace({static_cast<py::ssize_t>(p), py::ssize_t{3}});
    py::array_t<double> max_eig({static_cast<py::ssize_t>(p), py::ssize_t{3}});
    const auto& tt = johansen_trace_critical[static_cast<std::size_t>(det_order + 1)];
    const auto& mt = johansen_max_eig_critical[static_cast<std::size_t>(det_order + 1)];
    for (std::int32_t r = 0; r < p; ++r) {
        // The tables are ordered by the number of directions, the reverse of the output rows. For
        // p = 3, r = 0 has 3 directions and reads table row 2, while r = 2 has 1 and reads row 0.
        // Since r < p, directions is at least 1 and the row index cannot wrap.
        const std::int32_t directions = p - r;
        for (py::ssize_t j = 0; j < 3; ++j) {
            // For p = 14 the first two output rows (14 and 13 directions) are NaN and r = 2 reads
            // the last table row, 11. The conditional also keeps the tables from being indexed
            // past their end.
            const bool known = directions <= 12;
            const auto row = static_cast<std::size_t>(directions - 1);
            trace.mutable_at(r, j) = known ? tt[row][static_cast<std::size_t>(j)] : quiet_nan;
            max_eig.mutable_at(r, j) = known ? mt[row][static_cast<std::size_t>(j)] : quiet_nan;
        }
    }
    return py::make_tuple(trace, max_eig);
}

}  // namespace

// The trend and nan_policy arguments are enums that register_timeseries defines on the Python
// side, so calls can convert them only once that routine has run too.
void register_stattests(py::module_& m) {
    // The py::arg names pair with the C++ parameters by position, not by name: "trend" is the
    // parameter terms. Reordering one list without the other would misroute keyword arguments, and
    // the compiler would not notice it for the three bools.
    m.def("variance_ratio_panel", &variance_ratio_panel,
          "Lo-MacKinlay variance-ratio test of every row of a 2-d array", py::arg("y"),
          py::arg("lags"), py::arg("trend"), py::arg("debiased"), py::arg("robust"),
          py::arg("overlap"), py::arg("nan_policy"), py::arg("progress") = py::none());
    m.def("johansen_panel", &johansen_panel,
          "Johansen test of every basket of p consecutive rows of a 2-d array", py::arg("Y"),
          py::arg("p"), py::arg("det_order"), py::arg("k_ar_diff"), py::arg("nan_policy"),
          py::arg("progress") = py::none());
    m.def("johansen_critical_values", &johansen_critical_values,
          "Johansen trace and maximum-eigenvalue critical values at 90, 95 and 99 %", py::arg("p"),
          py::arg("det_order"));
}

}  // namespace cpp_core::binding
