// KPSS lag sweeps in two-wide registers (SSE2 on x86-64, where it is the
// baseline): 8 or 16 lags per sweep.
#include "timeseries/kpss_sweep.h"

namespace cpp_core::kpss_detail {

const kernels baseline_kernels =
    kernels_of<sweep_set<sweep_shape<lanes2, 4>, sweep_shape<lanes2, 8>>>();

}  // namespace cpp_core::kpss_detail
