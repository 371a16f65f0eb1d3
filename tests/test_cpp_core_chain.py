"""Reading a chain: quote screening against the implied-volatility solver and
a table of cases, parity forwards on clean, noisy and broken chains."""
import math
import warnings

import numpy as np
import pytest

import cpp_core
from cpp_core import QuoteStatus as Q

# -- quote_status -----------------------------------------------------------------

TINY = 2.0**-45  # 64 ulp: beyond the tolerance of four


@pytest.mark.parametrize("price, F, K, T, is_call, D, status", [
    (5.0, 100.0, 100.0, 1.0, True, 1.0, Q.OK),
    (5.0, 100.0, 100.0, 1.0, False, 0.9, Q.OK),
    (1e-300, 100.0, 1000.0, 1.0, True, 1.0, Q.OK),  # deep out of the money, tiny but priced
    # intrinsic value as a caller computes it, a few ulp off, and a zero out of the money
    (0.9 * (120.0 - 100.0), 120.0, 100.0, 1.0, True, 0.9, Q.AT_INTRINSIC),
    (0.9 * 120.0 - 0.9 * 100.0, 120.0, 100.0, 1.0, True, 0.9, Q.AT_INTRINSIC),
    (20.0 * (1 + 2**-51), 100.0, 120.0, 1.0, False, 1.0, Q.AT_INTRINSIC),
    (0.0, 100.0, 120.0, 1.0, True, 1.0, Q.AT_INTRINSIC),
    (-0.0, 100.0, 80.0, 2.0, False, 1.0, Q.AT_INTRINSIC),
    (20.0, 120.0, 100.0, 0.0, True, 1.0, Q.AT_INTRINSIC),
    (20.0 * (1 - TINY), 120.0, 100.0, 1.0, True, 1.0, Q.BELOW_INTRINSIC),
    (0.0, 120.0, 100.0, 1.0, True, 1.0, Q.BELOW_INTRINSIC),
    (-1e-300, 100.0, 120.0, 1.0, True, 1.0, Q.BELOW_INTRINSIC),
    (100.0, 100.0, 100.0, 1.0, True, 1.0, Q.ABOVE_BOUND),
    (0.95 * 100.0 * (1 - 2**-51), 100.0, 100.0, 1.0, True, 0.95, Q.ABOVE_BOUND),
    (120.0 * (1 - TINY), 100.0, 120.0, 1.0, False, 1.0, Q.OK),
    (130.0, 100.0, 120.0, 1.0, False, 1.0, Q.ABOVE_BOUND),
    (1e-300, 100.0, 120.0, 0.0, True, 1.0, Q.ABOVE_BOUND),  # time value at expiry
    (math.nan, 100.0, 100.0, 1.0, True, 1.0, Q.NOT_FINITE),
    (math.inf, 100.0, 100.0, 1.0, True, 1.0, Q.NOT_FINITE),
    (5.0, math.inf, 100.0, 1.0, True, 1.0, Q.NOT_FINITE),
    (5.0, 100.0, 100.0, math.inf, True, 1.0, Q.NOT_FINITE),
    (5.0, 100.0, 100.0, 1.0, True, math.nan, Q.NOT_FINITE),
    (5.0, 0.0, 100.0, 1.0, True, 1.0, Q.INVALID_INPUT),
    (5.0, 100.0, -100.0, 1.0, False, 1.0, Q.INVALID_INPUT),
    (5.0, 100.0, 100.0, -1e-300, True, 1.0, Q.INVALID_INPUT),
    (5.0, 100.0, 100.0, 1.0, True, 0.0, Q.INVALID_INPUT),
    (5.0, 100.0, 100.0, 1.0, True, 1.5000000000000002, Q.INVALID_INPUT),
    (5.0, 100.0, 100.0, 1.0, True, 1.5, Q.OK),
])
def test_quote_status_cases(price, F, K, T, is_call, D, status):
    got = cpp_core.quote_status(price, F, K, T, is_call, discount=D)
    assert got is status
    # the same answer from an array, with is_call as a number
    codes = cpp_core.quote_status(np.array([price, price]), F, K, T, [int(is_call)] * 2, discount=D)
    assert codes.dtype == np.int8 and codes.tolist() == [status, status]


def test_quote_status_says_where_the_solver_finds_a_volatility():
    # The solver is the oracle: OK exactly where it gives a positive volatility,
    # AT_INTRINSIC where it gives 0, any other code where it gives NaN.
    rng = np.random.default_rng(21)
    n = 20000
    F = 100.0 * np.exp(rng.normal(0.0, 0.5, n))
    K = 100.0 * np.exp(rng.normal(0.0, 0.5, n))
    T = rng.choice([0.0, 0.1, 1.0, 5.0], n)
    is_call = rng.random(n) < 0.5
    intrinsic = np.where(is_call, np.maximum(F - K, 0.0), np.maximum(K - F, 0.0))
    bound = np.where(is_call, F, K)
    price = rng.uniform(-0.1, 1.1, n) * bound
    pick = rng.integers(0, 4, n)  # a quarter each at intrinsic value and at the bound
    price = np.where(pick == 0, intrinsic, np.where(pick == 1, bound, price))
    codes = cpp_core.quote_status(price, F, K, T, is_call)
    vol = cpp_core.implied_volatility(price, F, K, T, is_call)
    assert np.array_equal(codes == Q.OK, vol > 0.0)
    assert np.array_equal(codes == Q.AT_INTRINSIC, vol == 0.0)
    assert set(np.unique(codes)) == {Q.OK, Q.AT_INTRINSIC, Q.BELOW_INTRINSIC, Q.ABOVE_BOUND}


def test_quote_status_scales_with_the_discount_and_masks_a_chain():
    D = 0.8
    price = D * cpp_core.black_price(100.0, [80.0, 100.0, 125.0], 1.0, 0.2, [True, False, True])
    assert cpp_core.quote_status(price, 100.0, [80.0, 100.0, 125.0], 1.0, [True, False, True],
                                 discount=D).tolist() == [Q.OK] * 3
    # undiscounted, the deep call looks below its intrinsic value
    assert cpp_core.quote_status(price[0], 100.0, 80.0, 1.0) is Q.BELOW_INTRINSIC


@pytest.mark.parametrize("is_call", [2, -1, 0.5, [1, 3], np.array([0.0, -1.0])])
def test_quote_status_refuses_a_side_that_is_no_boolean(is_call):
    with pytest.raises(ValueError, match="is_call must be True or False.*False means put"):
        cpp_core.quote_status(5.0, 100.0, 100.0, 1.0, is_call)


@pytest.mark.parametrize("call, message", [
    (lambda: cpp_core.quote_status("5", 100.0, 100.0, 1.0), "price"),
    (lambda: cpp_core.quote_status(5.0, [100.0, 90.0], [100.0, 90.0, 80.0], 1.0), "strike"),
    (lambda: cpp_core.quote_status(5.0, 100.0, 100.0, 1.0, discount=[0.9, 0.8j]), "discount"),
])
def test_quote_status_names_bad_arguments(call, message):
    with pytest.raises((TypeError, ValueError), match=message):
        call()


# -- implied_forward --------------------------------------------------------------------

def chain(seed=3, per_expiry=25):
    """An index chain: spot 4500, r = 4%, dividend yield 1.5%, eight expiries,
    a call and a put per strike, rows in no particular order."""
    rng = np.random.default_rng(seed)
    expiries = np.array([0.05, 0.1, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0])
    forwards = 4500.0 * np.exp((0.04 - 0.015) * expiries)
    discounts = np.exp(-0.04 * expiries)
    T = np.repeat(expiries, per_expiry)
    F = np.repeat(forwards, per_expiry)
    K = F * np.exp(rng.uniform(-0.4, 0.3, T.size) * np.sqrt(T))
    vol = 0.18 - 0.1 * np.log(K / F)
    D = np.repeat(discounts, per_expiry)
    C = D * cpp_core.black_price(F, K, T, vol, True)
    P = D * cpp_core.black_price(F, K, T, vol, False)
    order = rng.permutation(T.size)
    return K[order], C[order], P[order], T[order], expiries, forwards, discounts


def test_implied_forward_is_exact_on_a_noise_free_chain():
    K, C, P, T, expiries, forwards, discounts = chain()
    fit = cpp_core.implied_forward(K, C, P, expiries=T)
    assert np.array_equal(fit.expiry, expiries)
    np.testing.assert_allclose(fit.forward, forwards, rtol=1e-12)
    np.testing.assert_allclose(fit.discount, discounts, rtol=1e-12)
    assert fit.inliers.all()
    one = cpp_core.implied_forward(K[T == 1.0], C[T == 1.0], P[T == 1.0])
    assert one.expiry is None and isinstance(one.forward, float)
    assert one.forward == pytest.approx(forwards[4], rel=1e-12)


def test_implied_forward_ignores_outliers_and_missing_quotes():
    K, C, P, T, expiries, forwards, discounts = chain()
    C, P = C.copy(), P.copy()
    rows = np.flatnonzero(T == 0.5)
    C[rows[:3]] += np.array([25.0, -40.0, 3.0])  # stale or crossed quotes
    P[rows[3]] = np.nan  # one side missing
    fit = cpp_core.implied_forward(K, C, P, expiries=T)
    np.testing.assert_allclose(fit.forward, forwards, rtol=1e-12)
    np.testing.assert_allclose(fit.discount, discounts, rtol=1e-12)
    assert not fit.inliers[rows[:4]].any() and fit.inliers.sum() == T.size - 4


def test_implied_forward_on_a_noisy_chain_is_close_to_the_truth():
    K, C, P, T, expiries, forwards, discounts = chain(per_expiry=60)
    rng = np.random.default_rng(5)
    noise = 0.25  # index points of bid-ask noise on each price
    fit = cpp_core.implied_forward(K, C + rng.normal(0, noise, K.size),
                                   P + rng.normal(0, noise, K.size), expiries=T)
    # the least squares' own error: sqrt(2) noise / sqrt(m), in F over D
    assert np.all(np.abs(fit.forward - forwards) < 2.0)
    assert np.all(np.abs(fit.discount - discounts) < 2e-3)
    assert fit.inliers.mean() > 0.95  # Gaussian noise is not rejected as outliers


def test_implied_forward_gives_nan_where_parity_has_no_answer():
    K = np.array([100.0, 100.0, 90.0, 110.0, 95.0, 90.0, 110.0, 90.0, 110.0])
    C = np.array([5.0, 5.0, 12.0, 1.0, np.nan, 3.0, 3.0, np.inf, 2.0])
    P = C - (100.0 - K)
    P[5:7] = 1.0  # C - P flat in the strike: a discount of 0
    P[7] = np.inf  # inf - inf: a missing quote, and no warning
    # expiries: one strike twice; two strikes; one quote; a flat line; one quote left
    T = np.array([1.0, 1.0, 2.0, 2.0, 3.0, 4.0, 4.0, 5.0, 5.0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = cpp_core.implied_forward(K, C, P, expiries=T)
    assert np.isnan(fit.forward[[0, 2, 3, 4]]).all() and np.isnan(fit.discount[[0, 2, 3, 4]]).all()
    assert fit.forward[1] == pytest.approx(100.0, rel=1e-14) and fit.discount[1] == pytest.approx(1.0)
    assert fit.inliers.tolist() == [False, False, True, True] + [False] * 5


@pytest.mark.parametrize("call, message", [
    (lambda: cpp_core.implied_forward([100.0, -1.0], [5.0, 6.0], [5.0, 6.0]), "strikes"),
    (lambda: cpp_core.implied_forward([100.0, 90.0], ["a", "b"], [5.0, 6.0]), "call_prices"),
    (lambda: cpp_core.implied_forward([100.0, 90.0], [5.0, 6.0], [5.0, 6.0, 7.0]), "put_prices"),
    (lambda: cpp_core.implied_forward([100.0, 90.0], [5.0, 6.0], [5.0, 6.0], expiries=[1.0, -1.0]),
     "expiries"),
    (lambda: cpp_core.implied_forward(100.0, 5.0, 5.0), "strikes"),
])
def test_implied_forward_names_bad_arguments(call, message):
    with pytest.raises((TypeError, ValueError), match=message):
        call()


def test_quote_status_answers_extreme_quotes_with_codes_not_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        codes = cpp_core.quote_status(np.full(14, -1e308), np.linspace(60.0, 100.0, 14),
                                      np.float32(147.27596), np.linspace(0.5, 3.0, 14))
    assert np.all(codes == Q.BELOW_INTRINSIC)
