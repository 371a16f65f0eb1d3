"""One vocabulary of argument checks across the public package: the same
fault is refused with the same words whichever function meets it, counts take
NumPy integers and refuse bools everywhere, and options are read as before
(time-series options in any case, the others exactly)."""
import re
import warnings

import numpy as np
import pytest

import cpp_core

try:
    import pandas as pd
except ImportError:  # pragma: no cover - pandas comes with the test oracles
    pd = None
needs_pandas = pytest.mark.skipif(pd is None, reason="needs pandas")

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
    (lambda v: cpp_core.coint_pairs(np.stack([Y, X], axis=1), [[0, 1]], max_lag=v), "max_lag", 2),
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
    for bad in (True, np.True_, float(value), -1, "2", np.timedelta64(value, "D")):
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


# -- counts too large for their meaning ---------------------------------------------

@pytest.mark.parametrize("call, name, value", COUNTS)
def test_counts_beyond_64_bits_get_a_short_error_before_the_extension(call, name, value):
    for huge in (2**63, 10**400):
        with pytest.raises(ValueError, match=f"^{name} must be at most [0-9]+; got ") as error:
            call(huge)
        assert len(str(error.value)) < 150  # no dump of the extension's signatures


def test_n_starts_is_capped_so_that_a_huge_one_cannot_hang():
    with pytest.raises(ValueError, match="^n_starts must be at most 1000; got 1001$"):
        heston(n_starts=1001)


# -- types that hold no real numbers ---------------------------------------------------

# Each argument of each public function that takes an array: a call with a bad
# value in its place, and the argument's name. The refusal comes before any work.
ARRAY_ARGUMENTS = [
    (lambda v: cpp_core.adf(v), "y"),
    (lambda v: cpp_core.kpss(v), "y"),
    (lambda v: cpp_core.coint(v, X), "y0"),
    (lambda v: cpp_core.coint(Y, v), "y1"),
    (lambda v: cpp_core.coint_pairs(v, [[0, 1]]), "Y"),
    (lambda v: cpp_core.rolling_ols(v, X, 10), "y"),
    (lambda v: cpp_core.rolling_ols(Y, v, 10), "X"),
    (lambda v: cpp_core.implied_volatility(v, 100.0, 100.0, 1.0), "price"),
    (lambda v: cpp_core.black_price(100.0, 100.0, 1.0, v), "vol"),
    (lambda v: cpp_core.black_vega(100.0, 100.0, v, 0.2), "expiry"),
    (lambda v: cpp_core.sabr_vol(100.0, 100.0, 1.0, 0.2, v, -0.3, 0.4), "beta"),
    (lambda v: cpp_core.heston_price(100.0, v, 1.0, 0.0, 0.04, 1.0, 0.04, 0.3, -0.5), "strike"),
    (lambda v: heston(market=v), "market"),
    (lambda v: heston(weights=v), "weights"),
    (lambda v: sabr(vols=v), "vols"),
    (lambda v: sabr(forward=v), "forward"),
]
_N = 120  # long enough for every slot above
BAD_TYPES = {
    "complex": lambda: np.full(_N, 0.5 + 1e-3j),
    "text of numbers": lambda: np.full(_N, "0.5"),
    "objects": lambda: np.full(_N, 0.5, dtype=object),
    "datetime64": lambda: np.arange(_N).astype("datetime64[D]"),
    "timedelta64": lambda: np.arange(_N).astype("timedelta64[s]"),
    "long double": lambda: np.full(_N, 0.5, dtype=np.longdouble),
    "pandas Float64": lambda: pd.Series(np.full(_N, 0.5), dtype="Float64"),
    "pandas Int64": lambda: pd.Series(np.ones(_N, dtype=int), dtype="Int64"),
    "pandas boolean": lambda: pd.Series(np.ones(_N, dtype=bool), dtype="boolean"),
    "pandas category": lambda: pd.Series(np.full(_N, 0.5)).astype("category"),
}


@pytest.mark.parametrize("kind", BAD_TYPES)
@pytest.mark.parametrize("call, name", ARRAY_ARGUMENTS)
def test_types_without_real_numbers_raise_type_error_naming_the_argument(call, name, kind):
    if kind.startswith("pandas") and pd is None:
        pytest.skip("needs pandas")
    value = BAD_TYPES[kind]()
    if kind == "long double" and np.finfo(np.longdouble).bits == 64:
        pytest.skip("long double is double on this platform")
    with pytest.raises(TypeError, match=f"^{name} must hold real numbers"):
        call(value)
    # also a ValueError, which the time series and calibrations raised before
    with pytest.raises(ValueError):
        call(value)


def test_scalar_arguments_of_a_wrong_type_are_type_errors_too():
    for bad in (1 + 0j, "100", np.longdouble(100.0), np.timedelta64(100, "D")):
        with pytest.raises(TypeError, match="^spot must be a finite number > 0; got "):
            heston(spot=bad)
    with pytest.raises(TypeError, match="^beta must be a finite number; got "):
        sabr(beta=np.timedelta64(1, "D"))
    with pytest.raises(ValueError, match="^ridge must be a finite number >= 0; got 1000") as error:
        cpp_core.rolling_ols(Y, X, 10, ridge=10**400)
    assert len(str(error.value)) < 150


# -- out= --------------------------------------------------------------------------

@pytest.mark.parametrize("make", [np.array, list, lambda v: pd.Series(v)],
                         ids=["ndarray", "list", "pandas"])
def test_out_must_hold_float64_by_numpys_same_kind_rule_for_every_input_type(make):
    if make not in (np.array, list) and pd is None:
        pytest.skip("needs pandas")
    price = make([5.0, 6.0])
    for dtype in (np.int64, np.uint8, np.bool_):
        out = np.zeros(2, dtype=dtype)
        with pytest.raises(TypeError, match=f"^out of dtype {np.dtype(dtype)} cannot hold the "):
            cpp_core.implied_volatility(price, 100.0, 100.0, 1.0, out=out)
        assert not out.any()  # nothing written
    expected = cpp_core.implied_volatility(np.array([5.0, 6.0]), 100.0, 100.0, 1.0)
    out = np.zeros(2, dtype=np.float32)
    cpp_core.implied_volatility(price, 100.0, 100.0, 1.0, out=out)
    np.testing.assert_array_equal(out, expected.astype(np.float32))


# -- constant series ----------------------------------------------------------------

WALK = np.cumsum(np.random.default_rng(7).standard_normal(200))
FLAT = np.full(200, 3.7)


@pytest.mark.parametrize("call, message", [
    (lambda p: cpp_core.adf(FLAT, nan_policy=p), "the series is constant"),
    (lambda p: cpp_core.kpss(FLAT, nan_policy=p), "the series is constant"),
    (lambda p: cpp_core.kpss(FLAT, "ct", nan_policy=p), "the series is constant"),
    (lambda p: cpp_core.kpss(np.stack([WALK, FLAT], axis=1), nan_policy=p), "series 1: the series is constant"),
    (lambda p: cpp_core.coint(FLAT, WALK, nan_policy=p), "the series is constant"),
    (lambda p: cpp_core.coint(WALK, FLAT, nan_policy=p), "the series is constant"),
    (lambda p: cpp_core.coint(WALK, np.stack([WALK[::-1], FLAT], axis=1), trend="n", nan_policy=p),
     "the series is constant"),
    (lambda p: cpp_core.coint_pairs(np.stack([WALK, WALK[::-1], FLAT], axis=1), [[0, 1], [2, 0]],
                                    nan_policy=p), "pair 1: the series is constant"),
    (lambda p: cpp_core.coint_pairs(np.stack([WALK, FLAT], axis=1), [[0, 1]], nan_policy=p),
     "pair 0: the series is constant"),
    # constant once the NaN are left out
    (lambda p: cpp_core.kpss(np.r_[FLAT, np.nan, 1.0][: 201 if p == "omit" else 200],
                             nan_policy=p), "the series is constant"),
])
@pytest.mark.parametrize("policy", ["propagate", "omit", "raise"])
def test_constant_series_raise_in_every_test(call, message, policy):
    # statsmodels' adfuller raises for them; its kpss and coint answer from
    # rounding noise, which no user can read as a result
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        call(policy)


def test_a_series_that_moves_once_is_no_constant():
    moved = FLAT.copy()
    moved[100] += 1e-9
    assert np.isfinite(cpp_core.kpss(moved, nlags=3).statistic)
    assert np.isfinite(cpp_core.coint(WALK + moved, moved).statistic)


# -- pandas labels -------------------------------------------------------------------

@needs_pandas
def test_pandas_inputs_are_aligned_on_their_labels_or_refused():
    labels = pd.date_range("2020-01-01", periods=120)
    y = pd.Series(Y, index=labels)
    frame = pd.DataFrame({"a": X, "b": X[::-1] ** 2}, index=labels)
    ordered = cpp_core.rolling_ols(y, frame, 20)
    shuffled = frame.iloc[np.random.default_rng(8).permutation(120)]
    same(cpp_core.rolling_ols(y, shuffled, 20), ordered)
    same(cpp_core.rolling_ols(y, shuffled["a"], 20), cpp_core.rolling_ols(y, frame["a"], 20))
    same(cpp_core.coint(y, shuffled["a"]), cpp_core.coint(Y, X))
    same(cpp_core.coint(y, shuffled, axis=0), cpp_core.coint(Y, frame.to_numpy(), axis=0))
    for other in (frame.set_axis(labels + pd.Timedelta("1D")),  # other labels
                  frame.iloc[:-1],                                # fewer
                  frame.set_axis(labels[:1].append(labels[:-1]))):  # a duplicate
        with pytest.raises(ValueError, match="^The indices for y and X are not aligned"):
            cpp_core.rolling_ols(y, other, 20)
    with pytest.raises(ValueError, match="^The indices for y0 and y1 are not aligned"):
        cpp_core.coint(y, frame["a"].set_axis(range(120)))


# -- indices and empty quotes -----------------------------------------------------------

@pytest.mark.parametrize("pairs", [[[0, 2]], [[-1, 0]], np.array([[0, 2**63]], dtype=np.uint64),
                                   np.array([[2**64 - 1, 0]], dtype=np.uint64)])
@pytest.mark.parametrize("policy", ["propagate", "omit", "raise"])
def test_pairs_out_of_range_are_value_errors_under_every_policy(pairs, policy):
    with pytest.raises(ValueError, match=r"^pairs must hold row indices of Y, from 0 to 1$"):
        cpp_core.coint_pairs(np.stack([Y, X], axis=1), pairs, nan_policy=policy)


@pytest.mark.parametrize("strikes, vols", [([], []), (np.empty((0, 3)), np.empty((0, 3))),
                                           (np.empty(0), np.empty((2, 0)))])
def test_calibrate_sabr_refuses_empty_quotes(strikes, vols):
    with pytest.raises(ValueError, match="^vols must be one smile"):
        sabr(strikes=strikes, vols=vols)


# -- calibration inputs that leave no room for a start -------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda: heston(rate=1e300), "spot, rate and expiries give a forward of inf for the strike "
                                 "90.0 of quote 0"),
    (lambda: heston(rate=-800.0), "spot, rate and expiries give a forward of 0.0"),
    (lambda: heston(spot=1e-300, rate=-20.0), "spot, rate and expiries give a forward of 2.06"),
    (lambda: heston(expiries=5e-324), "expiries must be positive and normal"),
    (lambda: heston(strikes=K3 * 1e-310), "strikes must be positive and normal"),
    (lambda: heston(bounds=((1e-6, 1e-3, 1e-6, 1e-3, -0.999), (np.inf, 50, 4, 10, 0.999))),
     "bounds must be finite"),
    (lambda: heston(bounds=((-np.inf, 1e-3, 1e-6, 1e-3, -0.999), (4, 50, 4, 10, 0.999)),
                    initial=[0.04, 1.0, 0.04, 0.3, -0.5]), "bounds must be finite"),
    (lambda: sabr(expiry=5e-324), "expiry must be positive and normal"),
    (lambda: sabr(forward=1e-310), "forward must be positive and normal"),
    (lambda: sabr(forward=1e-307), "forward and strikes give a forward of 1e-307 for the strike "
                                   "80.0 of quote 0"),
    (lambda: sabr(beta=2.0), "beta must be in [0, 1]; got 2.0"),
    (lambda: sabr(beta=-1e-9), "beta must be in [0, 1]; got -1e-09"),
])
def test_calibration_inputs_without_a_usable_forward_or_start_are_named(call, message, capfd):
    with pytest.raises(ValueError, match="^" + re.escape(message)):
        call()
    assert capfd.readouterr().err == ""  # no LAPACK noise on the way


def test_tiny_expiries_give_a_fit_from_finite_starts_without_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = heston(expiries=1e-300, max_evaluations=20)
        assert all(np.isfinite(v) for v in fit.params.values())
        fit = sabr(forward=1e-300, strikes=SMILE_K * 1e-302, max_evaluations=20)
        assert fit.rmse < 1e-2


@pytest.mark.parametrize("call", [
    lambda: sabr(vols=np.r_[1e308, SMILE_V[1:]], max_evaluations=8),
    lambda: sabr(strikes=np.r_[2.2250738585072014e-308, SMILE_K[1:]], max_evaluations=8),
    lambda: heston(market=np.r_[1e308, V3[1:]], max_evaluations=8),
], ids=["sabr-huge-vol", "sabr-tiny-strike", "heston-huge-price"])
def test_absurd_quotes_fit_without_warnings_from_the_starting_values(call):
    # the starting values are a heuristic: quotes beyond any model overflow
    # it, which is no news for the caller; the fit reports what it reached
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        call()
