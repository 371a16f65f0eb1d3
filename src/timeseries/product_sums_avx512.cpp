// Product sums in 8 x 8 tiles of eight eight-wide AVX-512F registers. Only
// reached after a run-time check that the processor (and the OS) runs
// AVX-512F; the headers before the target pragma stay compiled for the baseline.
#include <cstdint>
#include <cstring>

#include "timeseries/product_sums.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#include "timeseries/product_sums_tiles.h"

namespace cpp_core::product_sums_detail {

void accumulate_avx512(const double* x, std::int64_t rows, std::int64_t width, double* sums) {
    using double8 = double __attribute__((vector_size(64)));
    accumulate_tiles<double8, 8, 1, 8>(x, rows, width, sums);
}

}  // namespace cpp_core::product_sums_detail

#pragma GCC pop_options
#endif
