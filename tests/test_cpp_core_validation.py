"""One vocabulary of argument checks across the public package: the same
fault is refused with the same words whichever function meets it, counts take
NumPy integers and refuse bools everywhere, and options are read as before
(time-series options in any case, the others exactly)."""
import re

import numpy as np
import pytest

import cpp_core

# a random walk's KPSS statistic lies beyond the table, which is not the point here
pytestmark = pytest.mark.filterwarnings("ignore:The test statistic is outside")

Y = np.cumsum(np.random.default_rng(5).standard_normal(120))
X = np.cumsum(np.random.default_rng(6).standard_normal(120))
K3, T3, V3 = np.array([90.0, 100.0, 110.0]), np.ones(3), np.array([0.21, 0.2, 0.195])
SMILE_K = np.linspace(80.0, 120.0, 9)
SMILE_V = 0.2 + 0.1 * (SMILE_K / 100.0 - 1.0) ** 2


def heston(**kwargs):
    args = dict(spot=100.0, rate=0.01, strikes=K3, expiries=T3, market=V3)
    args.update(kwargs)
    return cpp_core.calibrate_heston(args.pop("spot"), args.pop("rate"), args.pop("strikes"),
                                     args.pop("expiries"), args.pop("market"), **args)


def sabr(**kwargs):
    args = dict(forward=100.0, strikes=SMILE_K, expiry=1.0, vols=SMILE_V)
    args.update(kwargs)
    return cpp_core.calibrate_sabr(args.pop("forward"), args.pop("strikes"), args.pop("expiry"),
                                   args.pop("vols"), **args)


def same(a, b):
    """Equal results, field by field, NaN equal to NaN."""
    assert type(a) is type(b)
    for name in a.__dataclass_fields__:
        x, y = getattr(a, name), getattr(b, name)
        if isinstance(x, dict):
            assert x.keys() == y.keys()
            for key in x:
                np.testing.assert_array_equal(x[key], y[key], err_msg=f"{name}[{key}]")
        else:
            np.testing.assert_array_equal(x, y, err_msg=name)


# Each count: a call taking it, the argument's name, and a valid value.
COUNTS = [
    (lambda v: cpp_core.adf(Y, max_lag=v), "max_lag", 4),
    (lambda v: cpp_core.coint(Y, X, max_lag=v), "max_lag", 3),
    (lambda v: cpp_core.coint_pairs(np.stack([Y, X]), [[0, 1]], max_lag=v), "max_lag", 2),
    (lambda v: cpp_core.kpss(Y, nlags=v), "nlags", 5),
    (lambda v: cpp_core.rolling_ols(Y, X, v), "window", 20),
    (lambda v: cpp_core.rolling_ols(Y, X, 20, min_obs=v), "min_obs", 10),
    (lambda v: heston(n_starts=v, max_evaluations=5), "n_starts", 2),
    (lambda v: heston(max_evaluations=v), "max_evaluations", 5),
    (lambda v: sabr(max_evaluations=v), "max_evaluations", 5),
]


@pytest.mark.parametrize("call, name, value", COUNTS)
def test_counts_take_numpy_integers_and_refuse_bools_and_floats(call, name, value):
    expected = call(value)
    for numpy_value in (np.int64(value), np.int32(value), np.uint8(value)):
        same(call(numpy_value), expected)
    for bad in (True, np.True_, float(value), -1, "2"):
        with pytest.raises(ValueError, match=f"^{name} must be "):
            call(bad)


@pytest.mark.parametrize("call, name, error", [
    (lambda: cpp_core.adf(["a", "b"]), "y", ValueError),
    (lambda: cpp_core.adf([1.0] * 50 + [10**400]), "y", ValueError),  # beyond the doubles
    (lambda: cpp_core.coint(Y, ["a"] * 120), "y1", ValueError),
    (lambda: cpp_core.rolling_ols(Y, [[1.0, 2.0], [3.0]], 10), "X", ValueError),
    (lambda: heston(strikes=["90", "x", "110"]), "strikes", ValueError),
    (lambda: heston(weights=[1.0, [2.0], 1.0]), "weights", ValueError),
    (lambda: sabr(vols=object()), "vols", ValueError),
    # the ufuncs refuse a wrong type with TypeError, as NumPy's own do
    (lambda: cpp_core.implied_volatility([[5.0, 6.0], [7.0]], 100.0, 100.0, 1.0), "price",
     TypeError),
    (lambda: cpp_core.black_vega(100.0, [[90.0], [100.0, 110.0]], 1.0, 0.2), "strike",
     TypeError),
])
def test_input_that_is_no_numbers_is_named_alike_everywhere(call, name, error):
    with pytest.raises(error, match=f"^{name} must be a number or an array of numbers: "):
        call()


@pytest.mark.parametrize("call, message", [
    (lambda: cpp_core.heston_price(100, 100, 1, 0, 0.04, 1, 0.04, 0.3, -0.5, method="exact"),
     "method must be one of 'accurate', 'trapezoid'; got 'exact'"),
    # these options are spelled exactly, as they always were
    (lambda: cpp_core.heston_price(100, 100, 1, 0, 0.04, 1, 0.04, 0.3, -0.5, method="Accurate"),
     "method must be one of 'accurate', 'trapezoid'; got 'Accurate'"),
    (lambda: heston(kind="premium"), "kind must be one of 'vol', 'price'; got 'premium'"),
    (lambda: heston(kind="Price"), "kind must be one of 'vol', 'price'; got 'Price'"),
    (lambda: heston(method="trapezoid"), "method must be one of 'accurate'; got 'trapezoid'"),
    (lambda: cpp_core.kpss(Y, nlags="AUTO"), "nlags must be 'auto', 'legacy' or an integer"),
    (lambda: cpp_core.adf(Y, nan_policy=None),
     "nan_policy must be one of 'propagate', 'raise', 'omit'; got None"),
    (lambda: cpp_core.coint(Y, X, autolag=["aic"]), "autolag must be one of"),
])
def test_unknown_options_list_what_is_accepted(call, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        call()


def test_time_series_options_are_read_in_any_case():
    same(cpp_core.kpss(Y, regression="CT", nan_policy="Propagate"), cpp_core.kpss(Y, "ct"))
    same(cpp_core.coint(Y, X, trend="N", autolag="T-STAT"),
         cpp_core.coint(Y, X, trend="n", autolag="t-stat"))


@pytest.mark.parametrize("call, message", [
    (lambda: heston(spot=0.0), "spot must be a finite number > 0; got 0.0"),
    (lambda: heston(spot=True), "spot must be a finite number > 0; got True"),
    (lambda: heston(spot="100"), "spot must be a finite number > 0; got '100'"),
    (lambda: heston(spot=[100.0]), "spot must be a finite number > 0"),
    (lambda: heston(spot=10**400), "spot must be a finite number > 0; got 1000"),
    (lambda: heston(rate=np.nan), "rate must be a finite number; got nan"),
    (lambda: sabr(beta=np.array([0.5, 0.5])), "beta must be a finite number; got array"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, ridge=np.inf), "ridge must be a finite number >= 0"),
    (lambda: cpp_core.rolling_ols(Y, X, 10, ridge=False), "ridge must be a finite number >= 0"),
])
def test_scalars_must_be_finite_real_numbers(call, message):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        call()


def test_scalars_take_numpy_scalars_and_zero_dimensional_arrays():
    fit = cpp_core.rolling_ols(Y, X, 10, ridge=0.5)
    for ridge in (np.float64(0.5), np.float32(0.5), np.array(0.5)):
        same(cpp_core.rolling_ols(Y, X, 10, ridge=ridge), fit)
    fit = sabr(beta=0.5, max_evaluations=5)
    for beta in (np.float64(0.5), np.array(0.5)):
        same(sabr(beta=beta, max_evaluations=5), fit)
    fit = heston(max_evaluations=5)
    same(heston(spot=np.float32(100.0), rate=np.array(0.01), max_evaluations=5), fit)
