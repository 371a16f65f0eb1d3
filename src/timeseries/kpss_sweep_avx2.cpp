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

namespace {
struct avx2_sweeps {
    template <class Fill>
    static Fill run(int size, const double* e, std::int64_t n, std::int64_t first, double* out,
                    Fill fill) {
        if (size == 0) sweep_lags<lanes4, 2>(e, n, first, out, fill);
        else if (size == 1) sweep_lags<lanes4, 4>(e, n, first, out, fill);
        else sweep_lags<lanes4, 8>(e, n, first, out, fill);
        return fill;
    }
};
}  // namespace

const kernels avx2_kernels = kernels_of<avx2_sweeps>(2);

}  // namespace cpp_core::kpss_detail

#pragma GCC pop_options
#endif
