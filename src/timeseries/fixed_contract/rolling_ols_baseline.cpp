// Two lanes of doubles: SSE2 on x86-64, where it is the baseline, and the
// native 128-bit vectors elsewhere.
#include "timeseries/fixed_contract/rolling_ols_kernels.h"
#include "timeseries/fixed_contract/rolling_ols_window.h"

#if defined(__GNUC__)
#include "timeseries/fixed_contract/rolling_ols_lanes.h"
#endif

namespace cpp_core::rolling_ols_detail {

namespace {

std::int64_t fit_groups_baseline(const strided_view& y, const strided_view& x1,
                                 const strided_view& x2, std::int64_t first, std::int32_t window,
                                 std::int32_t m, double ridge_lambda,
                                 const rolling_ols_outputs& out) {
#if defined(__GNUC__)
    using v2d = double __attribute__((vector_size(16)));
    return fit_groups<v2d>(y, x1, x2, first, window, m, ridge_lambda, out);
#else
    (void)y, (void)x1, (void)x2, (void)window, (void)m, (void)ridge_lambda, (void)out;
    return first;  // no vector extensions: the scalar loop does every row
#endif
}

}  // namespace

const kernels baseline_kernels{&fit_groups_baseline};

}  // namespace cpp_core::rolling_ols_detail
