#pragma once
// The call of rolling_ols from Python, shared with the test module, which runs
// the same call on each instruction set.
#include <map>
#include <string>

#include "module/array_view.h"
#include "module/memory_guard.h"
#include "timeseries/fixed_contract/rolling_ols.h"

namespace cpp_core::binding {

// Takes the views of y, x1 and x2 in that order, checks their lengths, then
// creates the five result arrays (refused up front when they would not fit in
// memory) and fills them with `fit`: rolling_ols, or one of its forms that
// tests call.
using rolling_ols_routine = void (*)(const strided_view& y, const strided_view& x1,
                                     const strided_view& x2, std::int32_t window,
                                     std::int32_t min_obs, double ridge_lambda,
                                     const rolling_ols_outputs& out);

template <class Fit = rolling_ols_routine>
std::map<std::string, float64_array> rolling_ols_result(
    const float64_array& y, const float64_array& x1, const float64_array& x2, std::int32_t window,
    std::int32_t min_obs, double ridge_lambda, Fit fit = &rolling_ols) {
    const strided_view vy = take_view(y), vx1 = take_view(x1), vx2 = take_view(x2);
    // Unequal lengths fail here, before any result array exists.
    check_rolling_ols_lengths(vy, vx1, vx2);
    const pybind11::ssize_t n = vy.size;
    require_physical_memory(5 * sizeof(double) * static_cast<std::uint64_t>(n),
                            "the five result arrays");
    float64_array alpha(n), beta_B(n), beta_Index(n), yhat(n), r2(n);
    fit(vy, vx1, vx2, window, min_obs, ridge_lambda,
        rolling_ols_outputs{alpha.mutable_data(), beta_B.mutable_data(), beta_Index.mutable_data(),
                            yhat.mutable_data(), r2.mutable_data()});
    return {{"alpha", alpha},
            {"beta_B", beta_B},
            {"beta_Index", beta_Index},
            {"yhat", yhat},
            {"r2", r2}};
}

}  // namespace cpp_core::binding
