#pragma once
// The deterministic terms of a unit-root or cointegration regression.

namespace cpp_core {

enum class trend_terms { none, constant, constant_trend, constant_trend_quadratic };

}  // namespace cpp_core
