#include "timeseries/product_sums.h"

#include <cstring>

#include "timeseries/simd_level.h"

namespace cpp_core {

namespace {

// A tile of tile_rows x (lanes·vectors) sums stays in registers while it runs
// down the block of rows; entries side by side in a tile are independent sums,
// so working on them together changes no sum's order. Products and sums are
// separate IEEE multiplications and additions per lane, never fused.
constexpr std::int64_t tile_rows = 4;

template <typename vec, int lanes, int vectors>
inline __attribute__((always_inline)) void accumulate_tiles(const double* x, std::int64_t rows,
                                                            std::int64_t width, double* sums) {
    constexpr std::int64_t tile_columns = lanes * vectors;
    static_assert(product_sums_padding % tile_columns == 0 && product_sums_padding % tile_rows == 0);
    for (std::int64_t ib = 0; ib < width; ib += tile_rows) {
        for (std::int64_t jb = 0; jb < ib + tile_rows; jb += tile_columns) {
            vec acc[tile_rows][vectors];
            for (std::int64_t a = 0; a < tile_rows; ++a)
                for (int v = 0; v < vectors; ++v)
                    std::memcpy(&acc[a][v], sums + (ib + a) * width + jb + v * lanes, sizeof(vec));
            for (std::int64_t r = 0; r < rows; ++r) {
                const double* xr = x + r * width;
                vec xj[vectors];
                for (int v = 0; v < vectors; ++v) std::memcpy(&xj[v], xr + jb + v * lanes, sizeof(vec));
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

using double2 = double __attribute__((vector_size(16)));
using double4 = double __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__)
// 4 x 8 tiles in eight four-wide registers.
__attribute__((target("avx2"))) void accumulate_product_sums_avx2(const double* x,
                                                                  std::int64_t rows,
                                                                  std::int64_t width,
                                                                  double* sums) {
    accumulate_tiles<double4, 4, 2>(x, rows, width, sums);
}
#endif

}  // namespace

void accumulate_product_sums_baseline(const double* x, std::int64_t rows, std::int64_t width,
                                      double* sums) {
    // 4 x 4 tiles in eight two-wide registers (SSE2 on x86-64).
    accumulate_tiles<double2, 2, 2>(x, rows, width, sums);
}

void accumulate_product_sums(const double* x, std::int64_t rows, std::int64_t width, double* sums) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (widest_simd_level() >= simd_level::avx2)
        return accumulate_product_sums_avx2(x, rows, width, sums);
#endif
    accumulate_product_sums_baseline(x, rows, width, sums);
}

}  // namespace cpp_core
