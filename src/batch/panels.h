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
#include "timeseries/statsmodels_convention/unit_root_tests.h"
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

// One result per item, with why an item could not be tested.
struct panel_results {
    std::vector<unit_root_result> items;
    std::vector<test_status> status;
    std::vector<std::int64_t> length;  // observations the item was tested on
    explicit panel_results(std::int64_t m) : items(m), status(m, test_status::ok), length(m, 0) {}

    // The first item that failed, if any.
    std::optional<std::size_t> first_failure() const;
    // Why item i failed, prefixed by "<what> <i>: " in a panel of several items.
    std::string failure_message(std::size_t i, const char* what) const;
};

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

}  // namespace cpp_core::batch
