#pragma once
// KPSS test of stationarity around a level or a linear trend (Kwiatkowski,
// Phillips, Schmidt and Shin, 1992), with a Bartlett long-run variance.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "timeseries/strided_view.h"

namespace cpp_core {

// The statistic, the lag count and the step-table p-value, keyed
// "kpss_stat", "lags" and "p_value". `regression` "c" removes the mean, "ct"
// a least-squares line, anything else nothing. `nlags` "auto" or "legacy"
// selects the automatic lag rule; any other text is read as a decimal count,
// falling back to the automatic rule when it does not parse.
std::map<std::string, double> fast_kpss(const strided_view& y, const std::string& regression,
                                        const std::string& nlags);

// ceil((n/100)^(1/4) * 12), Schwert's rule.
std::int32_t kpss_automatic_lags(std::int32_t n);

// strtol-style reading of a lag count: leading white space, an optional sign,
// then decimal digits up to the first other character. Empty when no digit is
// read or the value does not fit in 32 signed bits.
std::optional<std::int32_t> parse_lag_count(const std::string& text);

// Coarse p-value from the 1%, 5% and 10% critical values of the level ("c")
// or trend ("ct") table; 0.1 for any other regression.
double kpss_p_value(double stat, const std::string& regression);

// The widest SIMD kernels this processor runs: 0 SSE2, 1 AVX2, 2 AVX-512.
int lag_kernel_level();

// fast_kpss with the SIMD kernels of `level`, at most lag_kernel_level():
// every level gives the same bits.
std::map<std::string, double> fast_kpss_with_kernels(const strided_view& y,
                                                     const std::string& regression,
                                                     const std::string& nlags, int level);

// out[j] = e[0]*e[k] + e[1]*e[k+1] + ... for the lags k = first + j,
// j = 0 .. count-1, each summed in index order; lags at or beyond n give 0.
// `level` (at most lag_kernel_level()) picks the kernels; all give the same
// bits.
void lag_product_sums(const double* e, std::int64_t n, std::int64_t first, std::int64_t count,
                      double* out, int level);

}  // namespace cpp_core
