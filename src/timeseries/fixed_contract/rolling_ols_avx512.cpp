// Eight lanes of doubles in 512-bit AVX-512F registers. Only reached after a
// runtime check that the processor (and the OS) supports them. The headers
// before the target pragma stay compiled for the baseline, so no inline
// function shared with other files is ever built for avx512f.
#include <cstdint>
#include <cstring>

#include "implied_vol/constants.h"
#include "timeseries/fixed_contract/rolling_ols.h"
#include "timeseries/fixed_contract/rolling_ols_kernels.h"
#include "timeseries/fixed_contract/rolling_ols_window.h"
#include "timeseries/strided_view.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#include "timeseries/fixed_contract/rolling_ols_lanes.h"

namespace cpp_core::rolling_ols_detail {

namespace {

std::int64_t fit_groups_avx512(const strided_view& y, const strided_view& x1,
                               const strided_view& x2, std::int64_t first, std::int32_t window,
                               std::int32_t m, double ridge_lambda,
                               const rolling_ols_outputs& out) {
    using v8d = double __attribute__((vector_size(64)));
    return fit_groups<v8d>(y, x1, x2, first, window, m, ridge_lambda, out);
}

}  // namespace

const kernels avx512_kernels{&fit_groups_avx512};

}  // namespace cpp_core::rolling_ols_detail

#pragma GCC pop_options
#endif
