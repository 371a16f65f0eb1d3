#include "batch/panels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "batch/thread_pool.h"
#include "timeseries/stop_check.h"

namespace cpp_core::batch {

namespace {

// Values of series a thread takes before a panel's items are shared out: an
// item costs about 0.1 us a value (ADF, and coint's two series), down to
// 0.01 us (KPSS), so a thread gets at least 10-100 us of work, against a few
// microseconds of handing it to a pooled worker. Series of 1,000 values or
// more go one per thread.
constexpr std::int64_t min_values_per_thread = 1000;

// Copies the given rows of a panel into `count` contiguous series over the
// time points kept: all of them, or (omit) those where every series is
// finite. Returns false when a value is not finite under propagate.
bool gather(const matrix_view& panel, const std::int64_t* rows, std::int64_t count,
            nan_policy policy, std::vector<double>& buffer, std::int64_t& length) {
    const std::int64_t n = panel.cols;
    buffer.resize(static_cast<std::size_t>(count * n));
    length = 0;
    for (std::int64_t t = 0; t < n; ++t) {
        bool finite = true;
        for (std::int64_t s = 0; s < count; ++s)
            finite = finite && std::isfinite(panel.at(rows[s], t));
        if (!finite) {
            if (policy == nan_policy::propagate) return false;
            continue;
        }
        for (std::int64_t s = 0; s < count; ++s) buffer[s * n + length] = panel.at(rows[s], t);
        ++length;
    }
    // Compact the series to the kept length, one after another (nothing to
    // move for series of no values, whose buffer may have no storage).
    for (std::int64_t s = 1; s < count && length > 0; ++s)
        std::memmove(buffer.data() + s * length, buffer.data() + s * n,
                     static_cast<std::size_t>(length) * sizeof(double));
    return true;
}

// Gathers item i's series (the panel's rows `rows`) and tests them. Nothing
// thrown leaves an item: a failed allocation is its out_of_memory, anything
// else its failed status, so one bad series neither stops a piece of the
// panel on a worker thread nor hides which series it was.
template <class Item, class Test>
test_status gather_and_test(const matrix_view& panel, std::int64_t i, const std::int64_t* rows,
                            std::int64_t count, nan_policy policy, const Test& test,
                            std::vector<double>& buffer, panel_of<Item>& results) {
    try {
        std::int64_t length = 0;
        if (!gather(panel, rows, count, policy, buffer, length)) {
            results.items[i].nobs = panel.cols;  // NaN values for the whole series
            return test_status::ok;
        }
        results.length[i] = length;
        return test(buffer.data(), length, results.items[i]);
    } catch (const std::bad_alloc&) {
        return test_status::out_of_memory;
    } catch (...) {
        return test_status::failed;
    }
}

// Runs `test(series, length, result)` for every item, whose series are the
// rows `rows_of(item, rows)` of the panel.
template <class Item = unit_root_result, class Rows, class Test>
panel_of<Item> run_panel(const matrix_view& panel, std::int64_t items, std::int64_t series_per_item,
                         nan_policy policy, const Rows& rows_of, const Test& test) {
    panel_of<Item> results(items);
    const std::int64_t min_items_per_thread =
        min_values_per_thread / std::max<std::int64_t>(panel.cols * series_per_item, 1);
    parallel_for(items, min_items_per_thread, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        std::vector<double> buffer;
        std::vector<std::int64_t> rows(static_cast<std::size_t>(series_per_item));
        for (std::int64_t i = begin; i < end; ++i) {
            if (stop_requested(i > begin ? 1 : 0)) return;  // the item before is done
            rows_of(i, rows.data());
            results.status[i] = gather_and_test(panel, i, rows.data(), series_per_item, policy,
                                                test, buffer, results);
        }
        (void)stop_requested(1);  // the piece's last item
    });
    return results;
}

template <class Item = unit_root_result, class Test>
panel_of<Item> series_panel(const matrix_view& y, nan_policy policy, const Test& test) {
    return run_panel<Item>(
        y, y.rows, 1, policy, [](std::int64_t i, std::int64_t* r) { r[0] = i; }, test);
}

std::string status_message(test_status status, std::int64_t length) {
    switch (status) {
        case test_status::too_short:
            return "the series is too short for this regression (" + std::to_string(length) +
                   " observations)";
        case test_status::max_lag_too_large:
            return "max_lag must be at most n // 2 - (number of deterministic terms) - 1 "
                   "for a series of " +
                   std::to_string(length) + " observations";
        case test_status::constant_series: return "the series is constant";
        case test_status::lags_too_large:
            return "nlags must be below the number of observations (" + std::to_string(length) +
                   ")";
        case test_status::out_of_memory: return "out of memory";
        case test_status::failed: return "the test could not be computed on these values";
        case test_status::ok: break;
    }
    return "";
}

}  // namespace

std::string panel_failure_message(test_status status, std::int64_t length, std::size_t i,
                                  std::size_t items, const char* what) {
    std::string message = status_message(status, length);
    if (items > 1) message = std::string(what) + " " + std::to_string(i) + ": " + message;
    return message;
}

panel_results adf_panel(const matrix_view& y, std::int64_t max_lag, trend_terms terms,
                        lag_criterion criterion, nan_policy policy) {
    return series_panel(y, policy, [&](const double* s, std::int64_t n, unit_root_result& out) {
        return statsmodels_adf(s, n, terms, max_lag, criterion, out);
    });
}

panel_results kpss_panel(const matrix_view& y, trend_terms terms, kpss_lag_rule rule,
                         std::int64_t lags, nan_policy policy) {
    if (rule == kpss_lag_rule::fixed && lags < 0)
        throw std::invalid_argument("nlags must be a non-negative integer");
    return series_panel(y, policy, [&](const double* s, std::int64_t n, unit_root_result& out) {
        return statsmodels_kpss(s, n, terms, rule, lags, out);
    });
}

panel_results coint_panel(const matrix_view& y, const std::int64_t* groups, std::int64_t items,
                          std::int64_t width, trend_terms terms, std::int64_t max_lag,
                          lag_criterion criterion, nan_policy policy) {
    for (std::int64_t i = 0; i < items * width; ++i)
        if (groups[i] < 0 || groups[i] >= y.rows)
            throw std::invalid_argument("pairs must hold row indices of Y, from 0 to " +
                                        std::to_string(y.rows - 1));
    const auto k = static_cast<std::int32_t>(width - 1);
    return run_panel(
        y, items, width, policy,
        [&](std::int64_t i, std::int64_t* r) {
            for (std::int64_t j = 0; j < width; ++j) r[j] = groups[i * width + j];
        },
        [&](const double* s, std::int64_t n, unit_root_result& out) {
            std::vector<const double*> x(static_cast<std::size_t>(k));
            for (std::int32_t j = 0; j < k; ++j) x[j] = s + (j + 1) * n;
            return statsmodels_coint(s, x.data(), k, n, terms, max_lag, criterion, out);
        });
}

panel_of<variance_ratio_result> variance_ratio_panel(const matrix_view& y,
                                                     const variance_ratio_options& options,
                                                     nan_policy policy) {
    return series_panel<variance_ratio_result>(
        y, policy, [&](const double* s, std::int64_t n, variance_ratio_result& out) {
            return variance_ratio(s, n, options, out);
        });
}

panel_of<johansen_result> johansen_panel(const matrix_view& y, std::int32_t p,
                                         std::int32_t det_order, std::int32_t k_ar_diff,
                                         nan_policy policy) {
    if (p < 1 || y.rows % p != 0)
        throw std::invalid_argument("the panel's rows must be whole baskets of p series");
    return run_panel<johansen_result>(
        y, y.rows / p, p, policy,
        [&](std::int64_t i, std::int64_t* r) {
            for (std::int32_t j = 0; j < p; ++j) r[j] = i * p + j;
        },
        [&](const double* s, std::int64_t n, johansen_result& out) {
            return johansen(s, p, n, det_order, k_ar_diff, out);
        });
}

}  // namespace cpp_core::batch
