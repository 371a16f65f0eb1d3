"""Every output of the public package cpp_core over a seeded corpus, for
checking that a change keeps its results bit for bit.

    python scripts/package_bit_corpus.py write OUT.npz     # run the corpus, save every result
    python scripts/package_bit_corpus.py compare A.npz B.npz

`write` runs whichever `cpp_core` is first on the path (set PYTHONPATH to
check a saved build) through its public functions only: the option functions
over random and special inputs (every argument position set to 0, -0, tiny,
huge, infinite and NaN values, put and call flags as bools and as numbers),
strided, broadcast and `out=` calls; Heston smiles, element-wise models and
sizes on both sides of the thread pool's thresholds; Heston and SABR
calibrations; the unit-root and cointegration tests and rolling least squares
over panels with NaN, with every option. The whole corpus runs once at each
thread count in THREADS, each run stored under its own "threads<n>/" keys, so
that a result that depends on the thread count shows as a difference.

Every field of every result is stored, with the Python type of each field
beside it; an exception raised for bad input is stored as its class name and
the warnings a call gave as their class names. `compare` is the one of
scripts/bit_corpus.py: bit for bit, NaN payloads and signed zeros included.
"""
import dataclasses
import math
import sys
import time
import warnings

import numpy as np
from bit_corpus import Corpus, command_line, sabr_inputs, save, scalar_special, special_rows

SEED = 20251215
THREADS = (1, 2, 8)
NAN, INF = math.nan, math.inf
# A quiet NaN with a payload and a negative one: the payload an input carries
# may reach the result.
NAN_PAYLOADS = np.array([0x7FF8000000000123, 0xFFF8000000000000], np.uint64).view(np.float64)
SPECIAL = scalar_special(None) + NAN_PAYLOADS.tolist()
# Call flags as numbers: any non-zero value (NaN too) is a call.
FLAGS = (1.0, 0.0, -1.0, 2.0, NAN)


# -- storing results -------------------------------------------------------------

def leaves(value, name=""):
    """(name, value) of every number, array or text in a result, in order:
    the fields of a dataclass, the entries of a dict (in their order)."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        for f in dataclasses.fields(value):
            yield from leaves(getattr(value, f.name), f"{name}/{f.name}")
    elif isinstance(value, dict):
        for key, item in value.items():
            yield from leaves(item, f"{name}/{key}")
    else:
        yield name, value


def type_of(value):
    if isinstance(value, np.ndarray):
        return f"ndarray[{value.dtype}]"
    return type(value).__name__


class Section:
    """Stores the calls of one part of the corpus under "<prefix>/<case>"."""

    def __init__(self, corpus, prefix):
        self.corpus, self.prefix = corpus, prefix

    def text(self, key, values):
        key = f"{self.prefix}/{key}"
        assert key not in self.corpus.arrays, key
        self.corpus.arrays[key] = np.array([str(v) for v in values])

    def inputs(self, case, *arrays):
        """The generated inputs of a case, end to end: a change of them shows
        apart from a change of the results."""
        self.corpus.add(f"{self.prefix}/{case}/args",
                        np.concatenate([np.ravel(np.asarray(a, dtype=np.float64))
                                        for a in arrays]))

    def run(self, case, fn, *args, **kwargs):
        """fn(*args, **kwargs) with every leaf of its result stored, or the
        class of the exception it raised for bad input; returns the result."""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                result = fn(*args, **kwargs)
            except (ValueError, TypeError) as error:
                self.text(f"{case}/raised", [type(error).__name__])
                return None
        types = []
        for name, value in leaves(result):
            types.append(f"{name}:{type_of(value)}")
            key = f"{self.prefix}/{case}{name or '/value'}"
            if isinstance(value, str) or value is None:
                self.corpus.arrays[key] = np.array([str(value)])
            elif isinstance(value, np.ndarray) and value.dtype == object:
                self.corpus.arrays[key] = np.array([str(v) for v in value.tolist()] or [""])
            else:
                self.corpus.add(key, value)
        self.text(f"{case}/types", types)
        if caught:
            self.text(f"{case}/warnings", [w.category.__name__ for w in caught])
        return result

    def run_into_out(self, case, fn, out, *args):
        """fn(*args, out=out): the filled array and whether fn returned it."""
        def call():
            result = fn(*args, out=out)
            return {"out": out, "returned_out": result is out}
        return self.run(case, call)


# -- Black, implied volatility, SABR -------------------------------------------------

def black_inputs(rng, n):
    """Forward, strike, expiry and volatility over wide ranges."""
    F = np.exp(rng.uniform(-5, 5, n))
    K = F * np.exp(rng.standard_normal(n) * rng.choice([1e-6, 0.05, 0.5, 3.0, 30.0], n))
    T = np.exp(rng.uniform(-8, 3.5, n))
    vol = np.exp(rng.uniform(-7, 1.5, n))
    return F, K, T, vol


def quoted_prices(rng, n):
    """Prices as fractions of the way from intrinsic value to the bound (the
    forward for a call, the strike for a put): uniform, near either end, and
    exactly at both."""
    F = np.exp(rng.uniform(-4, 4, n))
    K = F * np.exp(rng.standard_normal(n) * rng.choice([0.0, 1e-8, 0.01, 0.3, 3.0, 30.0], n))
    calls = rng.random(n) < 0.5
    frac = np.concatenate([rng.random(n // 4), 1 - np.exp(rng.uniform(-40, 0, n // 4)),
                           np.exp(rng.uniform(-700, 0, n // 4)),
                           rng.choice([0.0, 1.0, 0.5], n - 3 * (n // 4))])
    bound = np.where(calls, F, K)
    intrinsic = np.where(calls, np.maximum(F - K, 0.0), np.maximum(K - F, 0.0))
    price = intrinsic + frac * (bound - intrinsic)
    T = np.exp(rng.uniform(-8, 3.5, n))
    return price, F, K, T, calls


def option_cases(cpp_core, s, rng):
    n = 20_000  # more than 8 threads' worth of the element-wise loops
    iv, bp, vega, sabr = (cpp_core.implied_volatility, cpp_core.black_price,
                          cpp_core.black_vega, cpp_core.sabr_vol)

    price, F, K, T, calls = quoted_prices(rng, n)
    s.inputs("implied_volatility/quoted", price, F, K, T, calls)
    s.run("implied_volatility/quoted", iv, price, F, K, T, calls)
    s.run("implied_volatility/quoted_flags_as_numbers", iv, price, F, K, T,
          np.where(calls, rng.choice([1.0, 2.0, -3.0, NAN], n), 0.0))
    s.run("implied_volatility/quoted_flags_as_int", iv, price, F, K, T, calls.astype(np.int64))

    F, K, T, vol = black_inputs(rng, n)
    calls = rng.random(n) < 0.5
    s.inputs("black/random", F, K, T, vol, calls)
    prices = s.run("black_price/random", bp, F, K, T, vol, calls)
    s.run("black_vega/random", vega, F, K, T, vol)
    # Round trip: the prices the package gives, back to volatilities.
    s.run("implied_volatility/round_trip", iv, prices, F, K, T, calls)
    # Discounted prices, vegas and volatilities, and the Greeks, on the same
    # inputs (no draws from rng: the cases after these keep their inputs).
    D = np.exp(-0.03 * T)
    discounted = s.run("black_price/discounted", bp, F, K, T, vol, calls, discount=D)
    s.run("black_vega/discounted", vega, F, K, T, vol, discount=D)
    s.run("implied_volatility/discounted", iv, discounted, F, K, T, calls, discount=D)
    for greek in ("delta", "gamma", "theta", "vanna", "volga"):
        s.run(f"black_{greek}/random", getattr(cpp_core, f"black_{greek}"), F, K, T, vol, calls,
              discount=D)
    s.run("black_greeks/random", cpp_core.black_greeks, F, K, T, vol, calls, discount=D)

    args = sabr_inputs(rng, n)
    s.inputs("sabr_vol/random", *args)
    s.run("sabr_vol/random", sabr, *args)

    # Every argument position set to every special value, with each flag.
    base = np.array([0.3, 1.0, 1.1, 0.5])
    rows = special_rows(SPECIAL, base, np.array([1.0, 0.9, 2.0, 0.04]))
    for flag in FLAGS:
        s.run(f"implied_volatility/special/flag{flag}", iv, *rows.T, flag)
    s.run("implied_volatility/special/flag_true", iv, *rows.T, True)
    s.run("implied_volatility/special/flag_false", iv, *rows.T, False)
    rows = special_rows(SPECIAL, np.array([1.0, 1.1, 0.5, 0.2]), np.array([100.0, 50.0, 3.0, 1.5]))
    for flag in (True, False) + FLAGS:
        s.run(f"black_price/special/flag{flag}", bp, *rows.T, flag)
    for flag in (True, False):
        for greek in ("delta", "gamma", "theta", "vanna", "volga"):
            s.run(f"black_{greek}/special/flag{flag}", getattr(cpp_core, f"black_{greek}"),
                  *rows.T, flag)
        s.run(f"black_greeks/special/flag{flag}", cpp_core.black_greeks, *rows.T, flag)
    s.run("black_vega/special", vega, *rows.T)
    rows = special_rows(SPECIAL + [2.0, -2.0, 1.0000001],
                        np.array([1.0, 1.1, 1.0, 0.2, 0.5, -0.3, 0.4]),
                        np.array([100.0, 100.0, 0.5, 2.0, 0.0, 0.9, 1.2]))
    s.run("sabr_vol/special", sabr, *rows.T)

    # Scalars give floats; 0-d arrays, empty arrays and other dtypes.
    for i, (p, f, k, t, flag) in enumerate([(5.0, 100.0, 100.0, 1.0, True),
                                            (5.0, 100.0, 100.0, 1.0, 0),
                                            (0.0, 100.0, 90.0, 1.0, 1),
                                            (10.0, 100.0, 90.0, 0.0, True),
                                            (NAN, 100.0, 100.0, 1.0, False)]):
        s.run(f"implied_volatility/scalar{i}", iv, p, f, k, t, flag)
        s.run(f"black_price/scalar{i}", bp, f, k, t, 0.2, flag)
        s.run(f"black_vega/scalar{i}", vega, f, k, t, 0.2)
        s.run(f"sabr_vol/scalar{i}", sabr, f, k, t if t > 0 else 1.0, 0.2, 0.7, -0.3, 0.5)
    s.run("implied_volatility/zero_d", iv, np.array(5.0), np.array(100.0), 100.0, 1.0)
    empty = np.empty(0)
    s.run("implied_volatility/empty", iv, empty, empty, empty, empty, empty.astype(bool))
    s.run("sabr_vol/empty", sabr, empty, 1.0, 1.0, 0.2, 0.5, 0.0, 0.3)
    s.run("black_price/float32_int", bp, np.arange(1, 50, dtype=np.int64),
          np.float32(25.5), np.linspace(0.1, 3, 49, dtype=np.float32), 0.3, True)

    # Strided, reversed and transposed operands.
    price, F, K, T, calls = quoted_prices(rng, 3 * 6000)
    s.run("implied_volatility/strided", iv, price[::3], F[1::3], K[::-3], T[2::3], calls[::3])
    grid = price[:12_000].reshape(120, 100)
    s.run("implied_volatility/transposed", iv, grid.T, F[:12_000].reshape(120, 100).T,
          K[:12_000].reshape(100, 120), 1.0, calls[:100, None])
    F, K, T, vol = black_inputs(rng, 3 * 6000)
    s.run("black_price/strided", bp, F[::-3], K[::3], T[1::3], vol[2::3], calls[::3])
    s.run("black_vega/strided", vega, F[::3], K[::-3], T[::3], vol[1::3])
    args = sabr_inputs(rng, 2 * 6000)
    s.run("sabr_vol/strided", sabr, *(a[::2] if i % 2 else a[::-2] for i, a in enumerate(args)))

    # Broadcasting: forwards down, strikes across, one expiry per column.
    forwards = np.exp(rng.uniform(-1, 1, (40, 1))) * 100
    strikes = np.linspace(20.0, 400.0, 150)
    expiries = np.exp(rng.uniform(-4, 2, 150))
    flags = rng.random(150) < 0.5
    prices = s.run("black_price/broadcast", bp, forwards, strikes, expiries, 0.25, flags)
    s.run("implied_volatility/broadcast", iv, prices, forwards, strikes, expiries, flags)
    s.run("black_vega/broadcast", vega, forwards, strikes, expiries, np.linspace(0, 2, 40)[:, None])
    s.run("sabr_vol/broadcast", sabr, forwards, strikes, expiries, 0.3, 0.5,
          np.linspace(-0.9, 0.9, 40)[:, None], 0.6)
    s.run("sabr_vol/broadcast_3d", sabr, forwards[None], strikes[:10], 1.0,
          np.array([0.1, 0.3])[:, None, None], np.array([0.0, 1.0])[:, None, None], -0.4, 0.8)

    # out=: a fresh array, a strided view, an out of a broadcast shape.
    price, F, K, T, calls = quoted_prices(rng, 9000)
    s.run_into_out("implied_volatility/out", iv, np.full(9000, 7.0), price, F, K, T, calls)
    buffer = np.full(18_000, 7.0)
    s.run_into_out("implied_volatility/out_strided", iv, buffer[::2], price, F, K, T, calls)
    s.run_into_out("black_price/out", bp, np.empty(9000), F, K, T, 0.3, calls)
    s.run_into_out("black_vega/out_2d", vega, np.empty((3, 9000)), F, K, T,
                   np.array([[0.1], [0.2], [0.4]]))
    s.run_into_out("sabr_vol/out", sabr, np.empty(9000), F, K, T, 0.3, 0.5, -0.2, 0.7)
    s.run_into_out("implied_volatility/out_wrong_shape", iv, np.empty(10), price, F, K, T, calls)
    s.run("implied_volatility/text_argument", iv, "5.0", 100.0, 100.0, 1.0)
    s.run("black_price/bad_broadcast", bp, np.ones(3), np.ones(4), 1.0, 0.2)


# -- Heston ---------------------------------------------------------------------------

HESTON_BASE = np.array([100.0, 105.0, 1.0, 0.02, 0.04, 1.5, 0.05, 0.4, -0.6])


def heston_models(rng, n):
    """spot, expiry, rate, v0, kappa, theta, sigma, rho: n random models."""
    return (np.exp(rng.uniform(-1, 1, n)) * 100, np.exp(rng.uniform(-5, 3, n)),
            rng.uniform(-0.02, 0.1, n), np.exp(rng.uniform(-6, 0, n)),
            np.exp(rng.uniform(-3, 2.5, n)), np.exp(rng.uniform(-6, 0, n)),
            np.exp(rng.uniform(-5, 0.7, n)), rng.uniform(-0.99, 0.99, n))


def heston_smiles(rng, sizes):
    """Runs of one model over many strikes: for each size, one model and one
    expiry per run, the runs one after another in a flat array."""
    columns = []
    for size in sizes:
        S, T, r, v0, kappa, theta, sigma, rho = (a[0] for a in heston_models(rng, 1))
        K = S * np.exp(np.linspace(-1.5, 1.5, size) * math.sqrt(T) * 0.5)
        columns.append(np.column_stack([np.full(size, S), K, np.full(size, T), np.full(size, r),
                                        np.full(size, v0), np.full(size, kappa),
                                        np.full(size, theta), np.full(size, sigma),
                                        np.full(size, rho)]))
    return np.concatenate(columns)


def heston_cases(cpp_core, s, rng):
    price = cpp_core.heston_price
    for method in ("accurate", "trapezoid"):
        m = method
        # One model over a whole smile at sizes around the pieces and the
        # thread thresholds, then several smiles of several expiries in a row.
        for size in (1, 21, 63, 64, 300, 2048, 5000):
            rows = heston_smiles(rng, [size])
            flags = rng.random(size) < 0.6
            s.run(f"heston_price/{m}/smile{size}", price, *rows.T, flags, m)
        rows = heston_smiles(rng, [21, 300, 1, 257, 64, 90, 21])
        flags = rng.random(len(rows)) < 0.5
        s.inputs(f"heston_price/{m}/smiles", *rows.T)
        s.run(f"heston_price/{m}/smiles", price, *rows.T, flags, m)
        s.run(f"heston_price/{m}/smiles_flags_as_numbers", price, *rows.T,
              np.where(flags, rng.choice([1.0, -2.0, NAN], len(rows)), 0.0), m)
        # One strike grid across expiries by broadcasting.
        strikes = np.linspace(50.0, 180.0, 41)
        s.run(f"heston_price/{m}/grid", price, 100.0, strikes,
              np.array([1 / 52, 0.25, 1.0, 5.0, 20.0])[:, None], 0.03, 0.04, 1.5, 0.05, 0.6,
              -0.7, np.arange(41) % 3 != 0, m)
        # A different model in every element.
        for size in (1, 21, 300, 2048, 5000):
            S, T, r, v0, kappa, theta, sigma, rho = heston_models(rng, size)
            K = S * np.exp(rng.standard_normal(size) * 0.4 * np.sqrt(T))
            s.run(f"heston_price/{m}/elementwise{size}", price, S, K, T, r, v0, kappa, theta,
                  sigma, rho, rng.random(size) < 0.5, m)
        # Every argument position set to every special value (zero expiry,
        # sigma 0, rho at +-1 among them), as calls and as puts.
        rows = special_rows(SPECIAL + [2.0, -2.0, 1e-8], HESTON_BASE)
        s.run(f"heston_price/{m}/special_calls", price, *rows.T, True, m)
        s.run(f"heston_price/{m}/special_puts", price, *rows.T, False, m)
        s.run(f"heston_price/{m}/special_flags", price, *HESTON_BASE[:, None],
              np.array(FLAGS), m)
        # Strided strikes; out=; a scalar.
        K = np.linspace(40.0, 200.0, 600)
        s.run(f"heston_price/{m}/strided", price, 100.0, K[::-2], 0.5, 0.01, 0.05, 2.0, 0.04,
              0.5, -0.5, True, m)
        s.run_into_out(f"heston_price/{m}/out", lambda *a, out: price(*a, method=m, out=out),
                       np.empty((2, 600))[:, ::2], 100.0, K[::2], 0.5, 0.01, 0.05, 2.0, 0.04,
                       0.5, -0.5, np.array([[True], [False]]))
        s.run(f"heston_price/{m}/scalar", price, *HESTON_BASE, True, m)
    s.run("heston_price/unknown_method", price, *HESTON_BASE, True, "simpson")


# -- calibration -------------------------------------------------------------------

TRUE_HESTON = (0.04, 1.5, 0.06, 0.5, -0.7)


def heston_surface(cpp_core, rng, days, n_strikes, params=TRUE_HESTON, noise=0.0, width=2.5):
    """Strikes, expiries (flat, one per quote) and Black volatilities of a
    Heston surface, with quote noise in vol points."""
    spot, rate = 100.0, 0.02
    T = np.repeat(np.asarray(days, dtype=float) / 365.0, n_strikes)
    forward = spot * np.exp(rate * T)
    v0, kappa, theta = params[:3]
    average_variance = theta + (v0 - theta) * -np.expm1(-kappa * T) / (kappa * T)
    K = forward * np.exp(np.tile(np.linspace(-width, width, n_strikes), len(days))
                         * np.sqrt(average_variance * T))
    prices = cpp_core.heston_price(spot, K, T, rate, *params)
    vols = cpp_core.implied_volatility(prices * np.exp(rate * T), forward, K, T)
    return K, T, vols + noise * rng.standard_normal(vols.shape), prices


def calibration_cases(cpp_core, s, rng):
    fit = cpp_core.calibrate_heston
    K, T, vols, _ = heston_surface(cpp_core, rng, (36, 182, 730), 11, noise=0.002)
    s.inputs("calibrate_heston/small", K, T, vols)
    for n_starts in (1, 2):
        s.run(f"calibrate_heston/small_vols_starts{n_starts}", fit, 100.0, 0.02, K, T, vols,
              n_starts=n_starts)
    K, T, vols, prices = heston_surface(cpp_core, rng, (91, 365), 9,
                                        params=(0.09, 0.8, 0.05, 0.9, -0.3))
    calls = np.tile(np.arange(9) >= 4, 2)
    puts = cpp_core.heston_price(100.0, K, T, 0.02, 0.09, 0.8, 0.05, 0.9, -0.3, False)
    market = np.where(calls, prices, puts)
    for n_starts in (1, 2):
        s.run(f"calibrate_heston/prices_starts{n_starts}", fit, 100.0, 0.02, K.reshape(2, 9),
              np.array([91, 365]) / 365.0, market.reshape(2, 9), kind="price",
              is_call=calls.reshape(2, 9), weights=np.linspace(0.5, 2.0, 9), n_starts=n_starts)
    K, T, vols, _ = heston_surface(cpp_core, rng, (36, 91, 182, 365, 730), 21, noise=0.002)
    s.run("calibrate_heston/surface_5x21", fit, 100.0, 0.02, K, T, vols,
          initial=(0.03, 1.0, 0.05, 0.4, -0.5), max_evaluations=40)
    s.run("calibrate_heston/bounds_dict_start", fit, 100.0, 0.02, K[:42], T[:42], vols[:42],
          initial=dict(v0=0.05, kappa=2.0, theta=0.05, sigma=0.3, rho=-0.2),
          bounds=([0.01, 0.5, 0.01, 0.1, -0.9], [0.2, 5.0, 0.2, 1.0, 0.0]), max_evaluations=25)
    bad = vols[:21].copy()
    bad[3] = NAN
    s.run("calibrate_heston/nan_quote", fit, 100.0, 0.02, K[:21], T[:21], bad)
    s.run("calibrate_heston/bad_kind", fit, 100.0, 0.02, K[:21], T[:21], vols[:21], kind="iv")

    sabr = cpp_core.calibrate_sabr
    m, n = 12, 21
    expiries = np.linspace(0.1, 5.0, m)
    forwards = 100.0 * np.exp(0.02 * expiries)
    K = forwards[:, None] * np.exp(np.linspace(-0.4, 0.4, n)[None, :] * np.sqrt(expiries)[:, None])
    truth = np.column_stack([rng.uniform(1.5, 3.0, m), rng.uniform(-0.7, 0.2, m),
                             rng.uniform(0.2, 1.2, m)])
    vols = cpp_core.sabr_vol(forwards[:, None], K, expiries[:, None], truth[:, :1], 0.5,
                             truth[:, 1:2], truth[:, 2:])
    vols = vols + 0.001 * rng.standard_normal(vols.shape)
    s.inputs("calibrate_sabr/smiles", forwards, K, expiries, vols)
    s.run("calibrate_sabr/one_smile", sabr, forwards[3], K[3], expiries[3], vols[3])
    s.run("calibrate_sabr/one_smile_beta_half", sabr, forwards[3], K[3], expiries[3], vols[3],
          beta=0.5, weights=np.linspace(1.0, 3.0, n), initial=(2.0, -0.3, 0.5))
    s.run("calibrate_sabr/smiles", sabr, forwards, K, expiries, vols, beta=0.5)
    s.run("calibrate_sabr/smiles_shared_strikes", sabr, 100.0, np.linspace(70.0, 130.0, n), 1.0,
          vols[:7], beta=0.0, bounds=([1e-6, -0.99, 0.0], [50.0, 0.99, 5.0]))
    s.run("calibrate_sabr/nonpositive_vol", sabr, 100.0, K[0], 1.0, np.r_[vols[0, :-1], 0.0])


# -- time series --------------------------------------------------------------------

def panel(rng, m, n):
    """m series of n values: walks, stationary, trending, scaled and shifted
    walks, an exact ramp, and rows with scattered and leading NaN and with an
    infinity. (A constant or all-NaN row makes a whole panel call raise; such
    series are tested alone.)"""
    Y = np.cumsum(rng.standard_normal((m, n)), axis=1)
    Y[1] = rng.standard_normal(n)
    Y[2] = 0.05 * np.arange(n) + rng.standard_normal(n)
    Y[3] *= 1e-7
    Y[4] += 1e6
    Y[5] = 0.5 * np.arange(n) - 3.0
    Y[6, rng.integers(0, n, n // 20)] = NAN
    Y[7, : n // 10] = NAN
    Y[8, rng.integers(0, n)] = INF
    Y[9, rng.integers(0, n, 3)] = NAN
    return Y


def timeseries_cases(cpp_core, s, rng):
    Y = panel(rng, 20, 300)
    s.inputs("panel", Y)
    for policy in ("propagate", "omit"):
        for regression in ("c", "ct", "ctt", "n"):
            for autolag in ("aic", "bic", "t-stat", None):
                for max_lag in (None, 0, 6):
                    s.run(f"adf/{policy}/{regression}/{autolag}/{max_lag}", cpp_core.adf, Y,
                          max_lag, regression, autolag, axis=-1, nan_policy=policy)
        for regression in ("c", "ct"):
            for nlags in ("auto", "legacy", 0, 7):
                s.run(f"kpss/{policy}/{regression}/{nlags}", cpp_core.kpss, Y, regression,
                      nlags, axis=-1, nan_policy=policy)
    s.run("adf/raise", cpp_core.adf, Y, axis=-1, nan_policy="raise")
    s.run("kpss/raise", cpp_core.kpss, Y, axis=-1, nan_policy="raise")
    s.run("adf/axis0_3d", cpp_core.adf, Y.reshape(4, 5, 300).transpose(2, 0, 1), 4, axis=0)
    s.run("kpss/axis0", cpp_core.kpss, Y[:, ::-2].T, "ct", axis=0)
    s.run("adf/single", cpp_core.adf, Y[0], 8, "ct")
    s.run("kpss/single", cpp_core.kpss, Y[2])
    s.run("adf/short", cpp_core.adf, Y[:, :12], 2, axis=-1)
    s.run("adf/short_max_lag_too_large", cpp_core.adf, Y[:, :12], 6, axis=-1)
    s.run("kpss/short", cpp_core.kpss, Y[:, :3], axis=-1)
    for label, series in (("constant", np.full(300, 3.0)), ("all_nan", np.full(300, NAN))):
        for policy in ("propagate", "omit"):
            s.run(f"adf/{label}/{policy}", cpp_core.adf, series, nan_policy=policy)
            s.run(f"kpss/{label}/{policy}", cpp_core.kpss, series, nan_policy=policy)
    s.run("adf/bad_regression", cpp_core.adf, Y[0], regression="cttt")
    s.run("kpss/bad_nlags", cpp_core.kpss, Y[0], nlags=-1)
    # Long lag windows, whose lag sums go by FFT: the automatic bandwidth of
    # 100,000 points and 1,500 lags of 20,000 (own generator: the draws of
    # the cases below stay as they were).
    own = np.random.default_rng(25)
    long = np.cumsum(own.standard_normal(100_000)) * 0.01 + own.standard_normal(100_000)
    s.inputs("kpss_long", long)
    for regression in ("c", "ct"):
        s.run(f"kpss/long/{regression}/auto", cpp_core.kpss, long, regression)
        s.run(f"kpss/long/{regression}/1500", cpp_core.kpss, long[:20_000], regression, 1_500)

    # Cointegration: pairs built on shared walks, and unrelated ones.
    m, n = 12, 400
    common = np.cumsum(rng.standard_normal((3, n)), axis=1)
    Z = common[rng.integers(0, 3, m)] * rng.uniform(0.5, 2.0, (m, 1)) \
        + rng.standard_normal((m, n)) * rng.choice([0.3, 3.0], (m, 1))
    Z[5] = np.cumsum(rng.standard_normal(n))
    Z[7, rng.integers(0, n, 15)] = NAN
    Z[9, :30] = NAN
    s.inputs("coint", Z)
    pairs = rng.integers(0, m, (40, 2))
    pairs[:3] = [[0, 1], [7, 9], [4, 4]]
    for policy in ("propagate", "omit"):
        for trend in ("c", "ct", "ctt", "n"):
            for autolag in ("aic", "bic", "t-stat", None):
                for max_lag in (None, 3):
                    case = f"{policy}/{trend}/{autolag}/{max_lag}"
                    s.run(f"coint_pairs/{case}", cpp_core.coint_pairs, Z, pairs, trend, max_lag,
                          autolag, axis=-1, nan_policy=policy)
            s.run(f"coint/{policy}/{trend}", cpp_core.coint, Z[0], Z[1], trend,
                  nan_policy=policy)
            s.run(f"coint/{policy}/{trend}/two", cpp_core.coint, Z[7], Z[[2, 3]].T, trend,
                  axis=0, nan_policy=policy)
    s.run("coint_pairs/axis0", cpp_core.coint_pairs, Z.T, pairs[:10], axis=0)
    s.run("coint_pairs/raise", cpp_core.coint_pairs, Z, pairs, axis=-1, nan_policy="raise")
    s.run("coint_pairs/bad_pairs", cpp_core.coint_pairs, Z, pairs[:, :1], axis=-1)
    s.run("coint/short", cpp_core.coint, Z[0, :8], Z[1, :8])

    # Rolling least squares, k = 1, 2, 5 regressors.
    n = 1500
    X = np.cumsum(rng.standard_normal((n, 5)), axis=0)
    y = 0.3 + X @ np.array([1.0, -0.5, 0.25, 2.0, 0.0]) + rng.standard_normal(n)
    y_nan, X_nan = y.copy(), X.copy()
    y_nan[rng.integers(0, n, 40)] = NAN
    X_nan[rng.integers(0, n, 40), rng.integers(0, 5, 40)] = NAN
    X_nan[200:260, 1] = INF
    s.inputs("rolling_ols", y, X, y_nan, X_nan)
    for k in (1, 2, 5):
        for window in (1, 5, 30, 250, n + 1):
            for min_obs in dict.fromkeys((None, 1, window)):
                for ridge in (0.0, 1e-3):
                    for constant in (True, False):
                        case = f"k{k}/w{window}/m{min_obs}/r{ridge}/c{constant}"
                        for label, yy, XX in (("plain", y, X), ("nan", y_nan, X_nan)):
                            s.run(f"rolling_ols/{label}/{case}", cpp_core.rolling_ols, yy,
                                  XX[:, :k], window, min_obs=min_obs, ridge=ridge,
                                  add_constant=constant)
    s.run("rolling_ols/one_d", cpp_core.rolling_ols, y[::-1], X[::-1, 0], 40)
    s.run("rolling_ols/collinear", cpp_core.rolling_ols, y, np.column_stack([X[:, 0], X[:, 0]]),
          50)
    s.run("rolling_ols/no_columns", cpp_core.rolling_ols, y, X[:, :0], 10, add_constant=False)
    s.run("rolling_ols/bad_min_obs", cpp_core.rolling_ols, y, X[:, :2], 10, min_obs=11)


# -- reading a chain: quote screening and parity forwards --------------------------

def chain_cases(cpp_core, s, rng):
    n = 20_000
    price, F, K, T, calls = quoted_prices(rng, n)
    D = rng.choice([1.0, 0.97, 1.2, 1.5, 0.0, 2.0], n)
    T = np.where(rng.random(n) < 0.05, 0.0, T)
    price = np.where(rng.random(n) < 0.02, rng.choice([np.nan, np.inf, -1.0, 0.0], n), price) * D
    s.inputs("quote_status", price, F, K, T, calls, D)
    s.run("quote_status/random", cpp_core.quote_status, price, F, K, T, calls, discount=D)
    s.run("quote_status/scalar", lambda: int(cpp_core.quote_status(5.0, 100.0, 100.0, 1.0)))
    expiries = np.repeat([0.1, 0.5, 2.0], 40)
    strikes = 100.0 * np.exp(rng.uniform(-0.5, 0.5, expiries.size))
    disc, fwd = np.exp(-0.03 * expiries), 100.0 * np.exp(0.01 * expiries)
    C = disc * cpp_core.black_price(fwd, strikes, expiries, 0.25, True)
    P = C - disc * (fwd - strikes) + rng.normal(0.0, 0.01, expiries.size)
    P[::17] += 5.0  # outliers
    s.inputs("implied_forward", strikes, C, P, expiries)
    s.run("implied_forward/chain", lambda: cpp_core.implied_forward(strikes, C, P,
                                                                     expiries=expiries)._asdict())
    s.run("implied_forward/one", lambda: cpp_core.implied_forward(strikes[:40], C[:40],
                                                                   P[:40])._asdict())


# -- unit-root tests with arch's definitions ----------------------------------------

def arch_unit_root_cases(cpp_core, s, rng):
    Y = panel(rng, 12, 250).T  # rows are observations
    s.inputs("arch_panel", Y)
    for policy in ("propagate", "omit"):
        for trend in ("n", "c", "ct"):
            for test_type in ("tau", "rho"):
                for lags in (None, 0, 5):
                    s.run(f"phillips_perron/{policy}/{trend}/{test_type}/{lags}",
                          cpp_core.phillips_perron, Y, lags, trend, test_type, nan_policy=policy)
        for trend in ("c", "ct"):
            for method in ("aic", "bic", "t-stat"):
                s.run(f"dfgls/{policy}/{trend}/{method}", cpp_core.dfgls, Y, None, trend, None,
                      method, nan_policy=policy)
            s.run(f"dfgls/{policy}/{trend}/lags3", cpp_core.dfgls, Y, 3, trend, nan_policy=policy)
        for trend in ("c", "t", "ct"):
            for lags, method in ((None, "aic"), (None, "t-stat"), (2, "aic")):
                s.run(f"zivot_andrews/{policy}/{trend}/{method}/{lags}", cpp_core.zivot_andrews,
                      Y, lags, trend, 0.15, None, method, nan_policy=policy)
    s.run("phillips_perron/single", cpp_core.phillips_perron, Y[:, 0], 4, "ct")
    s.run("dfgls/single", cpp_core.dfgls, Y[:, 2], trend="ct")
    s.run("zivot_andrews/single", cpp_core.zivot_andrews, Y[:, 4], trim=0.3)
    s.run("phillips_perron/short", cpp_core.phillips_perron, Y[:6])
    s.run("dfgls/short", cpp_core.dfgls, Y[:2])
    s.run("zivot_andrews/short", cpp_core.zivot_andrews, Y[:8])
    s.run("phillips_perron/raise", cpp_core.phillips_perron, Y, nan_policy="raise")


SECTIONS = (option_cases, heston_cases, calibration_cases, timeseries_cases, chain_cases,
            arch_unit_root_cases)
# -- the further tests: variance ratio, Johansen ----------------------------------

def stattests_cases(cpp_core, s, rng):
    Y = panel(rng, 18, 300).T  # rows are observations
    s.inputs("panel_by_rows", Y)
    for policy in ("propagate", "omit"):
        for lags in (2, 7):
            for trend in ("c", "n"):
                for debiased, robust, overlap in ((True, True, True), (False, True, True),
                                                  (True, False, True), (True, True, False)):
                    s.run(f"variance_ratio/{policy}/{lags}/{trend}/{debiased}/{robust}/{overlap}",
                          cpp_core.variance_ratio, Y, lags, trend, debiased, robust, overlap,
                          nan_policy=policy)
        baskets = Y.reshape(300, 6, 3).transpose(1, 0, 2)  # 6 baskets of 3 series
        for det_order in (-1, 0, 1):
            for k_ar_diff in (0, 1, 3):
                s.run(f"coint_johansen/{policy}/{det_order}/{k_ar_diff}", cpp_core.coint_johansen,
                      baskets, det_order, k_ar_diff, nan_policy=policy)
    s.run("variance_ratio/single", cpp_core.variance_ratio, Y[:, 0], 3)
    s.run("variance_ratio/short", cpp_core.variance_ratio, Y[:3, 0])
    s.run("coint_johansen/single", cpp_core.coint_johansen, Y[:, [0, 2, 4]], 1, 2)
    s.run("coint_johansen/short", cpp_core.coint_johansen, Y[:8, :3])


SECTIONS = (option_cases, heston_cases, calibration_cases, timeseries_cases, chain_cases,
            stattests_cases)


def write(path):
    np.seterr(all="ignore")  # the corpus makes infinities on purpose
    import cpp_core

    corpus = Corpus()
    before = cpp_core.get_num_threads()
    start = time.perf_counter()
    for threads in THREADS:
        cpp_core.set_num_threads(threads)
        for i, section in enumerate(SECTIONS):
            began = time.perf_counter()
            # The same seed at every thread count: the same inputs each time.
            section(cpp_core, Section(corpus, f"threads{threads}"), np.random.default_rng([SEED, i]))
            print(f"  {threads} threads, {section.__name__}: {time.perf_counter() - began:.1f} s",
                  file=sys.stderr)
    cpp_core.set_num_threads(before)
    save(path, corpus.arrays)
    count = sum(a.size for a in corpus.arrays.values() if a.dtype == np.float64)
    print(f"{path}: {len(corpus.arrays)} arrays, {count} values, in "
          f"{time.perf_counter() - start:.0f} s, from {cpp_core.__file__}")


if __name__ == "__main__":
    command_line(write, __doc__)
