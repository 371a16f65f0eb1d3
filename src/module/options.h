#pragma once
// Python's option strings and result dictionaries, turned into the core's
// types and back. Every option string is compared exactly, by length and
// bytes, and none is ever refused: an unrecognised value selects the
// documented fallback.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "timeseries/fixed_contract/adf.h"
#include "timeseries/fixed_contract/kpss.h"
#include "timeseries/trend_terms.h"

namespace cpp_core::binding {

// `regression` of fast_adf and fast_kpss: "c" a constant, "ct" a constant and
// a linear trend, anything else (say "C", "n", "nc" or "") no terms. Never
// gives constant_trend_quadratic.
trend_terms parse_regression(const std::string& regression);

// strtol-style reading of a lag count: leading white space, an optional sign,
// then decimal digits up to the first other character. Empty when no digit is
// read or the value does not fit in 32 signed bits.
std::optional<std::int32_t> parse_lag_count(const std::string& text);

// `nlags` of fast_kpss: "auto" and "legacy" select the automatic rule, and so
// does any text parse_lag_count cannot read; anything else is the count it reads.
fast_kpss_lag_choice parse_nlags(const std::string& nlags);

// The result dictionaries, as maps sorted by the bytes of their keys; whole
// numbers (lag counts) travel as doubles. A series too short for the ADF test
// has no "best_aic".
std::map<std::string, double> fast_adf_result_map(const fast_adf_result& r);
std::map<std::string, double> fast_kpss_result_map(const fast_kpss_result& r);

}  // namespace cpp_core::binding
