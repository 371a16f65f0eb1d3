"""Whatever a caller passes, each function returns its documented kind of result
or raises one of its documented exceptions, and never crashes the interpreter."""
import math
import sys

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _cpp_core

settings.register_profile("robustness", max_examples=150, deadline=None,
                          suppress_health_check=[HealthCheck.too_slow])
ROBUST = settings.get_profile("robustness")

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
# Documented failures of the array functions; any other exception is a fault.
ARRAY_ERRORS = (TypeError, ValueError, RuntimeError, MemoryError)

any_double = st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True) | st.sampled_from(
    [0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, sys.float_info.max,
     -sys.float_info.max, math.inf, -math.inf, math.nan, 1.0, -1.0])
number_like = any_double | st.integers(min_value=-10**300, max_value=10**300) | st.booleans()
int32 = st.integers(INT32_MIN, INT32_MAX) | st.sampled_from([INT32_MIN, INT32_MAX, 0, 1, -1, 2, 5])
option_text = st.binary(max_size=12) | st.text(max_size=12) | st.sampled_from(
    ["c", "ct", "n", "C", "", "auto", "legacy", "AIC", "2147483647", "-2147483648", "99999999999"])


@st.composite
def array_like(draw, max_len=40):
    """1-d arrays of every dtype, order, stride and flag; plus lists, scalars, 0-d and 2-d."""
    kind = draw(st.sampled_from(["f8", "f8", ">f8", "<f4", "i8", "bool", "object", "list",
                                 "scalar", "0d", "2d", "stride0"]))
    values = draw(st.lists(any_double, max_size=max_len))
    if kind == "stride0":  # one double seen many times, read-only
        return np.broadcast_to(np.float64(values[0] if values else 1.0), (len(values),))
    if kind == "list":
        return values
    if kind == "scalar":
        return values[0] if values else 0.0
    if kind == "0d":
        return np.array(values[0] if values else 1.0)
    if kind == "2d":
        return np.zeros((2, len(values) // 2 + 1))
    if kind == "object":
        return np.array(values + [None] * draw(st.integers(0, 1)), dtype=object)
    if kind in ("i8", "bool"):
        a = np.array([v if math.isfinite(v) else 0.0 for v in values]).clip(-1e15, 1e15).astype(kind)
    else:
        with np.errstate(over="ignore"):  # float32 turns large doubles into infinities
            a = np.array(values, dtype=kind)
    step = draw(st.sampled_from([1, 1, 2, -1, -3]))
    a = a[::step]
    if draw(st.booleans()):
        a.flags.writeable = False
    return a


def check_float_function(name, args):
    result = getattr(_cpp_core, name)(*args)
    assert type(result) is float


@ROBUST
@given(st.tuples(*[number_like] * 5))
def test_implied_volatility_any_numbers(args):
    check_float_function("implied_volatility", args)


@settings(ROBUST, max_examples=60)
@given(st.tuples(*[number_like] * 9))
def test_heston_any_numbers(args):
    check_float_function("heston_call_price", args)


@ROBUST
@given(st.tuples(*[number_like] * 7))
def test_sabr_any_numbers(args):
    check_float_function("sabr_implied_vol_hagan", args)


def check_array_result(result, keys, n=None):
    assert isinstance(result, dict) and list(result) == sorted(result)
    assert set(result) in keys
    for value in result.values():
        if n is None:
            assert type(value) is float
        else:
            assert isinstance(value, np.ndarray) and value.dtype == np.float64 and value.shape == (n,)


@ROBUST
@given(array_like(), array_like(), array_like(), int32 | st.integers(-3, 45),
       int32 | st.integers(-3, 10), number_like)
def test_rolling_ols_any_input(y, x1, x2, window, min_obs, ridge):
    try:
        result = _cpp_core.rolling_ols(y, x1, x2, window, min_obs, ridge)
    except ARRAY_ERRORS:
        return
    check_array_result(result, [{"alpha", "beta_B", "beta_Index", "r2", "yhat"}],
                       n=len(np.atleast_1d(np.asarray(y, dtype=object))))


@ROBUST
@given(array_like(), int32 | st.integers(-3, 12), option_text, option_text)
def test_fast_adf_any_input(y, max_lag, regression, autolag):
    try:
        result = _cpp_core.fast_adf(y, max_lag, regression, autolag)
    except ARRAY_ERRORS:
        return
    check_array_result(result, [{"adf_stat", "p_value", "used_lag"},
                                {"adf_stat", "best_aic", "p_value", "used_lag"}])


@ROBUST
@given(array_like(), option_text, option_text)
def test_fast_kpss_any_input(y, regression, nlags):
    try:
        result = _cpp_core.fast_kpss(y, regression, nlags)
    except ARRAY_ERRORS:
        return
    check_array_result(result, [{"kpss_stat", "lags", "p_value"}])


@pytest.mark.parametrize("bad", [None, "1.0", [1.0], {}, object(), 10**400, 1j])
def test_non_numbers_are_refused_before_the_routine_runs(bad):
    with pytest.raises(TypeError):
        _cpp_core.sabr_implied_vol_hagan(bad, 100.0, 1.0, 0.2, 0.5, 0.0, 0.4)
    for name, arity in (("implied_volatility", 5), ("heston_call_price", 9)):
        with pytest.raises(TypeError):
            getattr(_cpp_core, name)(*([bad] + [1.0] * (arity - 1)))
