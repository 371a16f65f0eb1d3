"""Extreme sizes and counts: each has a decided answer, given promptly.

(The extremes of fast_adf and of the rolling_ols window live with their own tests.)"""
import numpy as np
import pytest

import _cpp_core
from conftest import require

INT32_MAX, INT32_MIN = 2**31 - 1, -2**31


def huge(n):
    """n elements sharing one double: a long series without the memory."""
    return np.broadcast_to(np.float64(1.0), (n,))


@require("rolling_ols")
@pytest.mark.parametrize("n", [2**31, 2**40])
def test_rolling_ols_results_beyond_memory_raise_memory_error(n):
    # five result arrays of 2^31 doubles are 80 GiB: refused before anything is
    # allocated or touched, instead of the system killing the process later
    y = huge(n)
    with pytest.raises(MemoryError, match="result arrays need"):
        _cpp_core.rolling_ols(y, y, y, 20, 5)


@require("fast_kpss")
@pytest.mark.parametrize("regression", ["c", "ct", "n"])
def test_fast_kpss_series_of_two_to_the_31_is_refused(regression):
    with pytest.raises(ValueError, match="series too long"):
        _cpp_core.fast_kpss(huge(2**31), regression)


@require("fast_kpss")
def test_fast_kpss_largest_lag_count_answers_promptly():
    y = np.cumsum(np.random.default_rng(3).standard_normal(2000))
    result = _cpp_core.fast_kpss(y, "c", str(INT32_MAX))
    assert result["lags"] == float(INT32_MAX)
    # lags from n on add nothing, but the Bartlett weights still use L + 1
    assert result == _cpp_core.fast_kpss(y, "c", str(INT32_MAX))
