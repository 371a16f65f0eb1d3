#include "batch/rolling.h"

#include <algorithm>

#include "batch/thread_pool.h"

namespace cpp_core::batch {

namespace {

// Rows a thread takes at least: a row costs about 0.1 us, so a share is a
// millisecond or more, against a few microseconds of handing it to a worker.
constexpr std::int64_t min_rows_per_thread = 16384;

}  // namespace

void rolling_ols(const strided_view& y, const std::vector<strided_view>& x, std::int64_t window,
                 std::int64_t min_obs, double ridge, bool constant, bool expanding,
                 const statsmodels_rolling_ols_outputs& out) {
    const std::int64_t pieces = statsmodels_rolling_ols_piece_count(y.size, window);
    const std::int64_t min_pieces = std::max<std::int64_t>(min_rows_per_thread / window, 1);
    parallel_for(pieces, min_pieces, [&](std::ptrdiff_t begin, std::ptrdiff_t end) {
        statsmodels_rolling_ols_pieces(y, x, window, min_obs, ridge, constant, expanding, out,
                                       begin, end);
    });
}

}  // namespace cpp_core::batch
