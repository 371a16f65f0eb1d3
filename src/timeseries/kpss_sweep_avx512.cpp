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

namespace {
struct avx512_sweeps {
    template <class Fill>
    static Fill run(int size, const double* e, std::int64_t n, std::int64_t first, double* out,
                    Fill fill) {
        if (size == 0) sweep_lags<lanes4, 2>(e, n, first, out, fill);
        else if (size == 1) sweep_lags<lanes4, 4>(e, n, first, out, fill);
        else if (size == 2) sweep_lags<lanes8, 4>(e, n, first, out, fill);
        else if (size == 3) sweep_lags<lanes8, 6>(e, n, first, out, fill);
        else sweep_lags<lanes8, 9>(e, n, first, out, fill);
        return fill;
    }
};
}  // namespace

const kernels avx512_kernels = kernels_of<avx512_sweeps>(4);

}  // namespace cpp_core::kpss_detail

#pragma GCC pop_options
#endif
