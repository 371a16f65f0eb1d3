// KPSS lag sweeps with AVX-512F: four-wide registers for 8 and 16 lags and
// eight-wide ones for 32, 48 and 72. Only reached after a run-time check that the
// processor runs AVX-512F; the headers before the target pragma stay compiled
// for the baseline.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "timeseries/kpss_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#include "timeseries/kpss_sweep.h"

namespace cpp_core::kpss_detail {

const kernels avx512_kernels =
    kernels_of<sweep_set<sweep_shape<lanes4, 2>, sweep_shape<lanes4, 4>, sweep_shape<lanes8, 4>,
                         sweep_shape<lanes8, 6>, sweep_shape<lanes8, 9>>>();

}  // namespace cpp_core::kpss_detail

#pragma GCC pop_options
#endif
