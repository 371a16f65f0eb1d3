/*
 * Turns option strings into the core's choices and test results into name-to-number maps, keeping
 * no state between calls. parse_nlags builds on parse_lag_count, whose empty optional becomes the
 * automatic rule. The two map builders are independent of the parsers.
 */
#include "module/options.h"

#include <algorithm>

namespace cpp_core::binding {

trend_terms parse_regression(const std::string& regression) {
    if (regression == "c") return trend_terms::constant;
    if (regression == "ct") return trend_terms::constant_trend;
    return trend_terms::none;
}

std::optional<std::int32_t> parse_lag_count(const std::string& text) {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    // White space of the C locale, as strtol skips it.
    while (pos < size && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    // Consumes the sign while testing it, so a second sign, as in "+-5", fails the digit test
    // below.
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == size || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    // The magnitude saturates just past the int32 range, so any run of digits
    // is read without overflow and still found out of range.
    constexpr std::int64_t past_range = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (; pos < size && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        magnitude = std::min(past_range, magnitude * 10 + (text[pos] - '0'));
    const std::int64_t value = negative ? -magnitude : magnitude;
    // -2147483648 passes and 2147483648 does not; a saturated 4294967296 is out of range with
    // either sign.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

fast_kpss_lag_choice parse_nlags(const std::string& nlags) {
    if (nlags == "auto" || nlags == "legacy") return {true, 0};
    const std::optional<std::int32_t> count = parse_lag_count(nlags);
    // Trailing text is tolerated, so "12abc" gives {false, 12}, while "abc" gives {true, 0}.
    return count ? fast_kpss_lag_choice{false, *count} : fast_kpss_lag_choice{true, 0};
}

std::map<std::string, double> fast_adf_result_map(const fast_adf_result& r) {
    std::map<std::string, double> m{{"adf_stat", r.stat},
                                    {"p_value", r.p_value},
                                    {"used_lag", static_cast<double>(r.used_lag)}};
    // Leaves the key out when r.tested is false, so readers must look for it first.
    if (r.tested) m.emplace("best_aic", r.best_aic);
    return m;
}

std::map<std::string, double> fast_kpss_result_map(const fast_kpss_result& r) {
    return {{"kpss_stat", r.stat}, {"lags", static_cast<double>(r.lags)}, {"p_value", r.p_value}};
}

}  // namespace cpp_core::binding
