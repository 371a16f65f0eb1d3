#pragma once
// Panels of time-series tests: one test per series (ADF, KPSS) or per group
// of series (Engle-Granger on a pair or more), every item gathered and tested
// on its own, the items spread over the threads. Each item is computed alone,
// so the results do not depend on the number of threads.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "timeseries/dfgls.h"
#include "timeseries/phillips_perron.h"
#include "timeseries/statsmodels_convention/johansen.h"
#include "timeseries/statsmodels_convention/unit_root_tests.h"
#include "timeseries/variance_ratio.h"
#include "timeseries/zivot_andrews.h"

namespace cpp_core::batch {

// What a panel does with a time point where a series of an item is not finite.
enum class nan_policy {
    propagate,  // the item's result is NaN
    omit,       // the time point is dropped from the item
};

// A read-only two-dimensional view of doubles at any byte strides: rows are
// series, columns time points.
struct matrix_view {
    const char* data;
    std::int64_t rows, cols, row_stride, col_stride;
    double at(std::int64_t r, std::int64_t c) const {
        double v;
        std::memcpy(&v, data + r * row_stride + c * col_stride, sizeof v);
        return v;
    }
};

// Why an item of a panel of `items` failed, prefixed by "<what> <i>: " when
// there are several; `needed` is the minimum length the item's test reported
// (0: none reported).
std::string panel_failure_message(test_status status, std::int64_t length, std::int64_t needed,
                                  std::size_t i, std::size_t items, const char* what);

namespace detail {
// The minimum length an item's test reported: its field min_nobs where the
// result has one, else 0.
template <class Item>
auto min_nobs_of(const Item& item, int) -> decltype(std::int64_t{item.min_nobs}) {
    return item.min_nobs;
}
template <class Item>
std::int64_t min_nobs_of(const Item&, long) {
    return 0;
}
}  // namespace detail

// One result per item, with why an item could not be tested. Item is the
// test's result struct (it has a field nobs).
template <class Item>
struct panel_of {
    std::vector<Item> items;
    std::vector<test_status> status;
    std::vector<std::int64_t> length;  // observations the item was tested on
    explicit panel_of(std::int64_t m) : items(m), status(m, test_status::ok), length(m, 0) {}

    // The first item that failed, if any.
    std::optional<std::size_t> first_failure() const {
        for (std::size_t i = 0; i < status.size(); ++i)
            if (status[i] != test_status::ok) return i;
        return std::nullopt;
    }
    // Why item i failed, prefixed by "<what> <i>: " in a panel of several items.
    std::string failure_message(std::size_t i, const char* what) const {
        return panel_failure_message(status[i], length[i], detail::min_nobs_of(items[i], 0), i,
                                     status.size(), what);
    }
};
using panel_results = panel_of<unit_root_result>;

panel_results adf_panel(const matrix_view& y, std::int64_t max_lag, trend_terms terms,
                        lag_criterion criterion, nan_policy policy);

// std::invalid_argument for a negative fixed lag count.
panel_results kpss_panel(const matrix_view& y, trend_terms terms, kpss_lag_rule rule,
                         std::int64_t lags, nan_policy policy);

// Each row (i, j0, j1, ...) of `groups` (items rows of `width` indices) tests
// series i of `y` on the others. std::invalid_argument for an index outside
// the panel.
panel_results coint_panel(const matrix_view& y, const std::int64_t* groups, std::int64_t items,
                          std::int64_t width, trend_terms terms, std::int64_t max_lag,
                          lag_criterion criterion, nan_policy policy);

// Phillips-Perron of every row (lags < 0: the default bandwidth of each series).
panel_results phillips_perron_panel(const matrix_view& y, trend_terms terms, std::int64_t lags,
                                    pp_statistic statistic, nan_policy policy);

// DF-GLS of every row (max_lag < 0: the default of each series).
panel_results dfgls_panel(const matrix_view& y, trend_terms terms, std::int64_t max_lag,
                          lag_criterion criterion, nan_policy policy);

// Zivot-Andrews of every row; each item's icbest holds its break index (the
// lag criterion's value is not reported by this test), -1 for none.
panel_results zivot_andrews_panel(const matrix_view& y, za_break model, double trim,
                                  std::int64_t lags, std::int64_t max_lag, lag_criterion criterion,
                                  nan_policy policy);

// Lo-MacKinlay variance ratio of every row.
panel_of<variance_ratio_result> variance_ratio_panel(const matrix_view& y,
                                                     const variance_ratio_options& options,
                                                     nan_policy policy);

// Johansen's test of every basket: item i is the p rows i·p .. i·p + p - 1.
// std::invalid_argument when the rows are not a whole number of baskets.
panel_of<johansen_result> johansen_panel(const matrix_view& y, std::int32_t p,
                                         std::int32_t det_order, std::int32_t k_ar_diff,
                                         nan_policy policy);

}  // namespace cpp_core::batch
