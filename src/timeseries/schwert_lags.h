#pragma once
// Schwert's (1989) lag rule, shared by both engines: fast_kpss's automatic lag
// count, and the statsmodels-convention ADF default largest lag and KPSS
// "legacy" lag count.
#include <cmath>
#include <cstdint>

namespace cpp_core {

// ceil(12·(n/100)^(1/4)).
inline std::int64_t schwert_lags(std::int64_t n) {
    return static_cast<std::int64_t>(
        std::ceil(12.0 * std::pow(static_cast<double>(n) / 100.0, 0.25)));
}

}  // namespace cpp_core
