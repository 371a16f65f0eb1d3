// KPSS lag sweeps in two-wide registers (SSE2 on x86-64, where it is the
// baseline): 8 or 16 lags per sweep.
#include "timeseries/kpss_sweep.h"

namespace cpp_core::kpss_detail {

namespace {
struct baseline_sweeps {
    template <class Fill>
    static Fill run(int size, const double* e, std::int64_t n, std::int64_t first, double* out,
                    Fill fill) {
        if (size == 0) sweep_lags<lanes2, 4>(e, n, first, out, fill);
        else sweep_lags<lanes2, 8>(e, n, first, out, fill);
        return fill;
    }
};
}  // namespace

const kernels baseline_kernels = kernels_of<baseline_sweeps>(1);

}  // namespace cpp_core::kpss_detail
