// Product sums in 4 x 8 tiles of eight four-wide AVX2 registers. Only reached
// after a run-time check that the processor runs AVX2; the headers before the
// target pragma stay compiled for the baseline.
#include <cstdint>
#include <cstring>

#include "timeseries/product_sums.h"
#include "timeseries/product_sums_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#include "timeseries/product_sums_tiles.h"

namespace cpp_core::product_sums_detail {

namespace {

void accumulate_avx2(const double* x, std::int64_t rows, std::int64_t width, double* sums) {
    using double4 = double __attribute__((vector_size(32)));
    accumulate_tiles<double4, 4, 2>(x, rows, width, sums);
}

}  // namespace

const kernels avx2_kernels{&accumulate_avx2};

}  // namespace cpp_core::product_sums_detail

#pragma GCC pop_options
#endif
