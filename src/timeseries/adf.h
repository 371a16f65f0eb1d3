#pragma once
// Augmented Dickey-Fuller unit-root test with lag choice by the Akaike criterion.
#include <cstdint>
#include <map>
#include <string>

#include "timeseries/strided_view.h"

namespace cpp_core {

// Fits the ADF regression for every lag from max_lag down to 0 over the common
// sample of n - max_lag - 1 rows and keeps the lag with the smallest criterion.
// "c" adds a constant, "ct" a constant and a linear trend, anything else no
// deterministic terms (compared exactly). `autolag` is accepted and ignored.
//
// Result keys: "adf_stat", "best_aic", "p_value", "used_lag"; a series too short
// to test (fewer than five common rows, n < max_lag + 2, or empty) gives only
// "adf_stat" NaN, "p_value" NaN and "used_lag" -1.0.
std::map<std::string, double> fast_adf(const strided_view& y, std::int32_t max_lag,
                                       const std::string& regression,
                                       const std::string& autolag);

// The step p-value for a statistic: 0.01, 0.05, 0.1 (and, with a constant only,
// 0.45) below the asymptotic critical values of the regression's row, else 0.99.
double adf_p_value(double stat, const std::string& regression);

}  // namespace cpp_core
