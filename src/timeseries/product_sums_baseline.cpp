// Product sums in 4 x 4 tiles of eight two-wide registers (SSE2 on x86-64,
// where it is the baseline).
#include "timeseries/product_sums_kernels.h"
#include "timeseries/product_sums_tiles.h"

namespace cpp_core::product_sums_detail {

namespace {

void accumulate_baseline(const double* x, std::int64_t rows, std::int64_t width, double* sums) {
    using double2 = double __attribute__((vector_size(16)));
    accumulate_tiles<double2, 2, 2>(x, rows, width, sums);
}

}  // namespace

const kernels baseline_kernels{&accumulate_baseline};

}  // namespace cpp_core::product_sums_detail
