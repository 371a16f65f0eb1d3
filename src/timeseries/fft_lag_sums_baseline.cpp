// The FFT lag-sum transforms in two-wide registers (SSE2 on x86-64, where it
// is the baseline): each group of four blocks as two pairs of lanes.
#include "timeseries/fft_lag_sums_transform.h"

namespace cpp_core::fft_lag_sums_detail {

const kernels baseline_kernels = {&cross_spectrum_of<lanes2>};

}  // namespace cpp_core::fft_lag_sums_detail
