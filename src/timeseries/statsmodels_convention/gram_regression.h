#pragma once
// Least squares from the sums of products of a design's columns (its Gram
// matrix), for the unit-root and cointegration regressions.
//
// Accuracy rests on two choices. The callers centre every column about its
// mean over the sample whenever the regression holds a constant, so that the
// Gram matrix carries the spread of each column and not its level (a price
// at 1e6 or a time trend at 1e5 would otherwise square its magnitude into the
// condition number). And every fit is solved on the Gram matrix scaled to a
// unit diagonal, which makes the elimination's pivot test a relative one: a
// column is singular when it is a combination of the others up to 1e-12 of
// its own length, whatever the data's scale.
#include <cstdint>
#include <vector>

#include "timeseries/stop_check.h"

namespace cpp_core {

// Sums of products of the columns of a design generated row by row.
// fill(r, row) writes row r (width doubles, the padding past the data columns
// left at zero); the rows are gathered in blocks and added in order.
class gram_accumulator {
public:
    explicit gram_accumulator(std::int64_t columns);
    std::int64_t width() const { return width_; }
    template <class Fill>
    void add_rows(std::int64_t rows, const Fill& fill);
    // Element (i, j), i and j below the number of columns.
    double at(std::int64_t i, std::int64_t j) const {
        return i >= j ? sums_[i * width_ + j] : sums_[j * width_ + i];
    }

private:
    void flush(std::int64_t rows);
    std::int64_t width_;
    std::vector<double> sums_;
    std::vector<double> block_;
};

// The fit of column `dependent` on the leading k columns of a Gram matrix.
struct gram_fit {
    bool solved = false;
    double ssr = 0.0;                          // sum of squared residuals, in the data's units
    std::vector<double> beta;                  // coefficients, in the data's units
    double t_stat(std::int32_t column) const;  // t statistic of one coefficient
    // internal: scaled quantities behind t_stat
    std::vector<double> scaled_inverse_diagonal;  // diagonal of the scaled inverse
    std::vector<double> scale;                    // 1/sqrt of the Gram diagonal
    double scaled_ssr = 0.0;
    double residual_dof = 0.0;
};

// `rows` is the number of observations (for the residual degrees of freedom);
// `t_columns` the columns whose t statistics are wanted (their inverse
// diagonal is formed only for them).
gram_fit fit_leading_columns(const gram_accumulator& gram, std::int32_t k, std::int32_t dependent,
                             std::int64_t rows, const std::vector<std::int32_t>& t_columns);

constexpr std::int64_t gram_block_rows = 64;

template <class Fill>
void gram_accumulator::add_rows(std::int64_t rows, const Fill& fill) {
    for (std::int64_t r0 = 0; r0 < rows; r0 += gram_block_rows) {
        const std::int64_t count = rows - r0 < gram_block_rows ? rows - r0 : gram_block_rows;
        // Every 1,024 rows: a cancelled call reads none of the sums.
        if (r0 % (16 * gram_block_rows) == 0 && stop_requested()) return;
        for (std::int64_t r = 0; r < count; ++r) fill(r0 + r, block_.data() + r * width_);
        flush(count);
    }
}

}  // namespace cpp_core
