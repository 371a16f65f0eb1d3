// KPSS lag sweeps in four-wide AVX2 registers: 8, 16 or 32 lags per sweep.
// Only reached after a run-time check that the processor runs AVX2; the
// headers before the target pragma stay compiled for the baseline.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "timeseries/kpss_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#include "timeseries/kpss_sweep.h"

namespace cpp_core::kpss_detail {

const kernels avx2_kernels =
    kernels_of<sweep_set<sweep_shape<lanes4, 2>, sweep_shape<lanes4, 4>, sweep_shape<lanes4, 8>>>();

}  // namespace cpp_core::kpss_detail

#pragma GCC pop_options
#endif
