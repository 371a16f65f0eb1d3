"""A Heston volatility surface (our accurate pricer, known parameters, quote
noise) and QuantLib's calibration of the same quotes, shared by the
calibration benchmark and tests."""
import math

import numpy as np

SPOT, RATE = 100.0, 0.02
TRUE = (0.04, 1.5, 0.06, 0.5, -0.7)  # v0, kappa, theta, sigma, rho
DAYS = (36, 91, 182, 365, 730)       # expiries, in days of an Actual/365 year
START = (0.03, 1.0, 0.05, 0.4, -0.5)


def surface(days=DAYS, n_strikes=21, params=TRUE, noise=0.0, seed=7, width=2.5):
    """Strikes, expiries and Black volatilities: n_strikes per expiry, `width`
    standard deviations each side at the model's ATM level (the root of the
    expected average variance), noise in vol points."""
    from cpp_core import heston_price, implied_volatility

    T = np.repeat(np.asarray(days, dtype=float) / 365.0, n_strikes)
    moves = np.tile(np.linspace(-width, width, n_strikes), len(days))
    forward = SPOT * np.exp(RATE * T)
    v0, kappa, theta = params[:3]
    average_variance = theta + (v0 - theta) * -np.expm1(-kappa * T) / (kappa * T)
    K = forward * np.exp(moves * np.sqrt(average_variance * T))
    prices = heston_price(SPOT, K, T, RATE, *params)
    vols = implied_volatility(prices * np.exp(RATE * T), forward, K, T)
    vols = vols + noise * np.random.default_rng(seed).standard_normal(vols.shape)
    return K, T, vols


def quantlib_calibrate(K, T, vols, start=START):
    """QuantLib's HestonModel.calibrate (Levenberg-Marquardt, AnalyticHestonEngine,
    implied-volatility errors) from `start`; returns (v0, kappa, theta, sigma, rho)."""
    import QuantLib as ql

    today = ql.Date(15, 1, 2024)
    ql.Settings.instance().evaluationDate = today
    day_count = ql.Actual365Fixed()
    calendar = ql.NullCalendar()
    rates = ql.YieldTermStructureHandle(ql.FlatForward(today, RATE, day_count))
    dividends = ql.YieldTermStructureHandle(ql.FlatForward(today, 0.0, day_count))
    v0, kappa, theta, sigma, rho = start
    process = ql.HestonProcess(rates, dividends, ql.QuoteHandle(ql.SimpleQuote(SPOT)),
                               v0, kappa, theta, sigma, rho)
    model = ql.HestonModel(process)
    engine = ql.AnalyticHestonEngine(model)
    helpers = []
    for k, t, v in zip(K, T, vols):
        helper = ql.HestonModelHelper(ql.Period(int(round(t * 365)), ql.Days), calendar, SPOT,
                                      float(k), ql.QuoteHandle(ql.SimpleQuote(float(v))), rates,
                                      dividends, ql.BlackCalibrationHelper.ImpliedVolError)
        helper.setPricingEngine(engine)
        helpers.append(helper)
    model.calibrate(helpers, ql.LevenbergMarquardt(1e-8, 1e-8, 1e-8),
                    ql.EndCriteria(500, 50, 1e-8, 1e-8, 1e-8))
    theta, kappa, sigma, rho, v0 = model.params()
    return v0, kappa, theta, sigma, rho


def iv_rmse(K, T, vols, params):
    """RMSE in implied volatility of a parameter set under our accurate pricer."""
    from cpp_core import heston_price, implied_volatility

    forward = SPOT * np.exp(RATE * T)
    model = implied_volatility(heston_price(SPOT, K, T, RATE, *params) * np.exp(RATE * T),
                               forward, K, T)
    return math.sqrt(float(np.mean(np.square(model - vols))))
