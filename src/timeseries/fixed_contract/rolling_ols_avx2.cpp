// Four lanes of doubles in 256-bit AVX2 registers. Only reached after a
// runtime check that the processor (and the OS) supports them. The headers
// before the target pragma stay compiled for the baseline, so no inline
// function shared with other files is ever built for avx2.
#include <cstdint>
#include <cstring>

#include "implied_vol/constants.h"
#include "timeseries/fixed_contract/rolling_ols.h"
#include "timeseries/fixed_contract/rolling_ols_kernels.h"
#include "timeseries/fixed_contract/rolling_ols_window.h"
#include "timeseries/strided_view.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#include "timeseries/fixed_contract/rolling_ols_lanes.h"

namespace cpp_core::rolling_ols_detail {

namespace {

std::int64_t fit_groups_avx2(const strided_view& y, const strided_view& x1, const strided_view& x2,
                             std::int64_t first, std::int32_t window, std::int32_t m,
                             double ridge_lambda, const rolling_ols_outputs& out) {
    using v4d = double __attribute__((vector_size(32)));
    return fit_groups<v4d>(y, x1, x2, first, window, m, ridge_lambda, out);
}

}  // namespace

const kernels avx2_kernels{&fit_groups_avx2};

}  // namespace cpp_core::rolling_ols_detail

#pragma GCC pop_options
#endif
