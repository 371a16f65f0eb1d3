// The FFT lag-sum transforms in four-wide AVX2 registers: each group of four
// blocks in one register. Only reached after a run-time check that the
// processor runs AVX2; the headers before the target pragma stay compiled for
// the baseline.
#include <cstdint>
#include <cstring>
#include <vector>

#include "timeseries/fft_lag_sums_kernels.h"
#include "timeseries/stop_check.h"

#if defined(__x86_64__) || defined(__i386__)
#pragma GCC push_options
#pragma GCC target("avx2")
#include "timeseries/fft_lag_sums_transform.h"

namespace cpp_core::fft_lag_sums_detail {

const kernels avx2_kernels = {&cross_spectrum_of<lanes4>};

}  // namespace cpp_core::fft_lag_sums_detail

#pragma GCC pop_options
#endif
