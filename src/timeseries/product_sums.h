#pragma once
// Sums of products of columns over a block of rows: the normal equations of a
// regression accumulated straight from its rows, X'X without storing X.
#include <cstdint>

#include "timeseries/simd_level.h"

namespace cpp_core {

// Rows and the sums matrix are `width` doubles wide, width a multiple of
// product_sums_padding (columns past the data are zero and their sums unused).
constexpr std::int64_t product_sums_padding = 8;

inline std::int64_t product_sums_width(std::int64_t columns) {
    return (columns + product_sums_padding - 1) / product_sums_padding * product_sums_padding;
}

// The level accumulate_product_sums_at runs at on this processor.
simd_level product_sums_level();

// sums[i][j] += x[r][i]·x[r][j] for r = 0 .. rows-1 in order, for every j <= i
// (and, in whole tiles along the diagonal, some j > i). Each sum adds one
// rounded product per row, first row first, so calling this block after block
// gives the same bits as adding row after row, on every level. `level` must be
// one this processor runs (at most product_sums_level() picks the widest).
void accumulate_product_sums_at(simd_level level, const double* x, std::int64_t rows,
                                std::int64_t width, double* sums);

// The same at the widest level this processor runs.
inline void accumulate_product_sums(const double* x, std::int64_t rows, std::int64_t width,
                                    double* sums) {
    accumulate_product_sums_at(product_sums_level(), x, rows, width, sums);
}

}  // namespace cpp_core
