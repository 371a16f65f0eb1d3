#pragma once
// The product-sum kernel as a template over the vector width. Included by one
// source file per instruction set, after that file has chosen its target, so
// each copy is compiled for its own instructions only (and, in an unnamed
// namespace, never shared with another file).
//
// A tile of tile_rows x (lanes·vectors) sums stays in registers while it runs
// down the block of rows; entries side by side in a tile are independent sums,
// so working on them together changes no sum's order. Products and sums are
// separate IEEE multiplications and additions per lane, never fused.
#include <cstdint>
#include <cstring>

#include "timeseries/product_sums.h"

namespace cpp_core::product_sums_detail {
namespace {

constexpr std::int64_t tile_rows = 4;

template <typename vec, int lanes, int vectors>
inline __attribute__((always_inline)) void accumulate_tiles(const double* x, std::int64_t rows,
                                                            std::int64_t width, double* sums) {
    constexpr std::int64_t tile_columns = lanes * vectors;
    static_assert(product_sums_padding % tile_columns == 0 &&
                  product_sums_padding % tile_rows == 0);
    for (std::int64_t ib = 0; ib < width; ib += tile_rows) {
        for (std::int64_t jb = 0; jb < ib + tile_rows; jb += tile_columns) {
            vec acc[tile_rows][vectors];
            for (std::int64_t a = 0; a < tile_rows; ++a)
                for (int v = 0; v < vectors; ++v)
                    std::memcpy(&acc[a][v], sums + (ib + a) * width + jb + v * lanes, sizeof(vec));
            for (std::int64_t r = 0; r < rows; ++r) {
                const double* xr = x + r * width;
                vec xj[vectors];
                for (int v = 0; v < vectors; ++v)
                    std::memcpy(&xj[v], xr + jb + v * lanes, sizeof(vec));
                for (std::int64_t a = 0; a < tile_rows; ++a) {
                    vec xa;
                    for (int l = 0; l < lanes; ++l) xa[l] = xr[ib + a];
                    for (int v = 0; v < vectors; ++v) acc[a][v] += xa * xj[v];
                }
            }
            for (std::int64_t a = 0; a < tile_rows; ++a)
                for (int v = 0; v < vectors; ++v)
                    std::memcpy(sums + (ib + a) * width + jb + v * lanes, &acc[a][v], sizeof(vec));
        }
    }
}

}  // namespace
}  // namespace cpp_core::product_sums_detail
