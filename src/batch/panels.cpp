#include "batch/panels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "batch/panel_rows.h"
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

// Buffers each thread keeps between calls: a long series gathered into fresh
// memory costs a page fault per 4 KB on every call (about 1 ms at 100,000
// values, as much as the KPSS test of it). A buffer above kept_values is
// given back when its call ends, so one huge call does not hold its memory.
constexpr std::size_t kept_values = std::size_t{1} << 21;  // 16 MB

enum class kept { gathered, residuals, count };

struct kept_buffers {
    std::vector<double> buffer[static_cast<int>(kept::count)];
    bool lent[static_cast<int>(kept::count)] = {};
};

thread_local kept_buffers thread_buffers;

// The thread's kept buffer `which` for the borrower's lifetime, or a fresh
// one when it is lent out already (a nested call on the same thread).
class borrowed_buffer {
public:
    explicit borrowed_buffer(kept which)
        : which_(static_cast<int>(which)), owner_(!thread_buffers.lent[which_]) {
        if (owner_) thread_buffers.lent[which_] = true;
    }
    ~borrowed_buffer() {
        if (!owner_) return;
        std::vector<double>& kept_one = thread_buffers.buffer[which_];
        if (kept_one.capacity() > kept_values) std::vector<double>().swap(kept_one);
        thread_buffers.lent[which_] = false;
    }
    borrowed_buffer(const borrowed_buffer&) = delete;
    borrowed_buffer& operator=(const borrowed_buffer&) = delete;
    std::vector<double>& get() { return owner_ ? thread_buffers.buffer[which_] : own_; }

private:
    int which_;
    bool owner_;
    std::vector<double> own_;
};

// Copies the given rows of a panel into `count` contiguous series over the
// time points kept: all of them, or (omit) those where every series is
// finite. Returns false when a value is not finite under propagate.
bool gather(const matrix_view& panel, const std::int64_t* rows, std::int64_t count,
            nan_policy policy, std::vector<double>& buffer, std::int64_t& length) {
    const std::int64_t n = panel.cols;
    buffer.resize(static_cast<std::size_t>(count * n));
    bool all_finite = true;
    for (std::int64_t s = 0; s < count && all_finite; ++s)
        all_finite = row_all_finite(panel, rows[s]);
    if (all_finite) {  // no time point to drop: each series whole
        for (std::int64_t s = 0; s < count; ++s) copy_row(panel, rows[s], buffer.data() + s * n);
        length = n;
        return true;
    }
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

// Item i's one series in place, when it is a contiguous, aligned row of
// finite values (what any policy keeps whole); nullptr otherwise.
const double* series_in_place(const matrix_view& panel, std::int64_t row) {
    const char* start = panel.data + row * panel.row_stride;
    if (panel.col_stride != static_cast<std::int64_t>(sizeof(double)) ||
        reinterpret_cast<std::uintptr_t>(start) % alignof(double) != 0)
        return nullptr;
    return row_all_finite(panel, row) ? reinterpret_cast<const double*>(start) : nullptr;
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
        // A long series read in place saves the copy's pass over it.
        if (count == 1) {
            if (const double* series = series_in_place(panel, rows[0])) {
                results.length[i] = panel.cols;
                return test(series, panel.cols, results.items[i]);
            }
        }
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
    const std::int64_t values_per_item = std::max<std::int64_t>(panel.cols * series_per_item, 1);
    const std::int64_t min_items_per_thread = min_values_per_thread / values_per_item;
    // Pieces of min_items_per_thread items (one long series), claimed by the
    // threads one at a time: items differ in cost (the lag search, NaN
    // dropped) and a thread may start late, so halves fixed in advance leave
    // one thread idle at the end. Items too long for the kept buffer go in one
    // piece a thread, which frees that buffer once and not after each item.
    const std::int64_t items_per_piece =
        static_cast<std::size_t>(values_per_item) > kept_values ? items : min_items_per_thread;
    parallel_for_claimed(
        items, min_items_per_thread, items_per_piece,
        [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
            borrowed_buffer gathered(kept::gathered);
            std::vector<double>& buffer = gathered.get();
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

std::string status_message(test_status status, std::int64_t length, std::int64_t needed) {
    switch (status) {
        case test_status::too_short:
            if (needed <= 0)  // a test that reports no minimum of its own
                return "the series is too short for this test (" + std::to_string(length) +
                       " observations)";
            return "the series is too short: " + std::to_string(length) +
                   " observations, where this test needs at least " + std::to_string(needed) +
                   " (see the minimum lengths in its help)";
        case test_status::max_lag_too_large:
            return "max_lag must be at most n // 2 - (number of deterministic terms) - 1: "
                   "it needs at least " +
                   std::to_string(needed) + " observations, and the series has " +
                   std::to_string(length);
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

std::string panel_failure_message(test_status status, std::int64_t length, std::int64_t needed,
                                  std::size_t i, std::size_t items, const char* what) {
    std::string message = status_message(status, length, needed);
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
        borrowed_buffer residuals(kept::residuals);
        return statsmodels_kpss(s, n, terms, rule, lags, out, residuals.get());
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

panel_results phillips_perron_panel(const matrix_view& y, trend_terms terms, std::int64_t lags,
                                    pp_statistic statistic, nan_policy policy) {
    return series_panel(y, policy, [&](const double* s, std::int64_t n, unit_root_result& out) {
        return phillips_perron(s, n, terms, lags, statistic, out);
    });
}

panel_results dfgls_panel(const matrix_view& y, trend_terms terms, std::int64_t max_lag,
                          lag_criterion criterion, nan_policy policy) {
    return series_panel(y, policy, [&](const double* s, std::int64_t n, unit_root_result& out) {
        return dfgls(s, n, terms, max_lag, criterion, out);
    });
}

panel_results zivot_andrews_panel(const matrix_view& y, za_break model, double trim,
                                  std::int64_t lags, std::int64_t max_lag, lag_criterion criterion,
                                  nan_policy policy) {
    return series_panel(y, policy, [&](const double* s, std::int64_t n, unit_root_result& out) {
        zivot_andrews_result za;
        const test_status status = zivot_andrews(s, n, model, trim, lags, max_lag, criterion, za);
        out = za.test;
        out.icbest = static_cast<double>(za.break_index);
        return status;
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
