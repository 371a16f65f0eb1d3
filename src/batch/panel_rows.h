#pragma once
// Whole rows of a panel at once: the common case of a panel without gaps,
// where a series is checked and copied in two tight passes instead of value
// by value through matrix_view::at.
#include <cstdint>
#include <cstring>

#include "batch/panels.h"

namespace cpp_core::batch {

// Whether every value of row r is finite. A double is an infinity or a NaN
// exactly when its exponent bits are all ones, that is when adding one to
// its exponent field carries into the sign bit; the loop is then integer
// adds and ors, which vectorize on every x86-64 (std::isfinite's compares
// do not, nor do 64-bit integer compares before SSE4.1).
inline bool row_all_finite(const matrix_view& panel, std::int64_t r) {
    constexpr std::uint64_t exponent_bits = 0x7ff0000000000000ULL;
    constexpr std::uint64_t exponent_one = 0x0010000000000000ULL;
    const char* row = panel.data + r * panel.row_stride;
    std::uint64_t carried = 0;  // sign bit: some exponent carried
    if (panel.col_stride == static_cast<std::int64_t>(sizeof(double))) {
        for (std::int64_t t = 0; t < panel.cols; ++t) {
            std::uint64_t bits;
            std::memcpy(&bits, row + t * static_cast<std::int64_t>(sizeof bits), sizeof bits);
            carried |= (bits & exponent_bits) + exponent_one;
        }
    } else {
        for (std::int64_t t = 0; t < panel.cols; ++t) {
            std::uint64_t bits;
            std::memcpy(&bits, row + t * panel.col_stride, sizeof bits);
            carried |= (bits & exponent_bits) + exponent_one;
        }
    }
    return (carried >> 63) == 0;
}

// Copies row r of the panel into out[0, panel.cols).
inline void copy_row(const matrix_view& panel, std::int64_t r, double* out) {
    if (panel.cols <= 0) return;  // out may be a vector's null storage
    const char* row = panel.data + r * panel.row_stride;
    if (panel.col_stride == static_cast<std::int64_t>(sizeof(double))) {
        std::memcpy(out, row, static_cast<std::size_t>(panel.cols) * sizeof(double));
        return;
    }
    for (std::int64_t t = 0; t < panel.cols; ++t)
        std::memcpy(out + t, row + t * panel.col_stride, sizeof(double));
}

}  // namespace cpp_core::batch
