#pragma once
// The Phillips-Perron (1988) unit-root test with the conventions of arch's
// PhillipsPerron: the Dickey-Fuller regression without lags, its serial
// correlation corrected by a Newey-West (Bartlett kernel) long-run variance of
// the residuals instead of by lagged differences.
#include <cstdint>

#include "timeseries/statsmodels_convention/unit_root_tests.h"
#include "timeseries/trend_terms.h"

namespace cpp_core {

// Z-tau (the corrected t statistic) or Z-alpha (the corrected normalised bias
// T·(rho - 1), arch's "rho").
enum class pp_statistic { tau, rho };

// The kernel's bandwidth when none is given: ceil(12·(n/100)^(1/4)) for the n
// values of the series (Schwert's rule, on the length arch uses).
std::int64_t phillips_perron_default_lags(std::int64_t n);

// `terms` is none, constant or constant_trend; lags < 0 means the default.
// too_short below n = terms + 3 (one residual degree of freedom) or when the
// default bandwidth exceeds T; lags_too_large for given lags above T.
// The tau p-value and critical values are MacKinnon's (1994, 2010) surfaces;
// the rho p-value is read from this library's simulated null distribution
// (simulated_null.h) and its critical values are NaN (none published).
test_status phillips_perron(const double* y, std::int64_t n, trend_terms terms, std::int64_t lags,
                            pp_statistic statistic, unit_root_result& out);

}  // namespace cpp_core
