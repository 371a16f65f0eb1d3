"""One generator of arguments per public function of cpp_core.

`generate(seed, index)` rebuilds call number `index` of a run from nothing
but those two numbers: the function, its arguments and the thread count it
runs at. Sizes are capped so that a typical call takes well under 50 ms and
a run of 100,000 calls fits in minutes.
"""
from __future__ import annotations

import math
import sys
import warnings
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import numpy as np

import cpp_core

from . import garbage as g
from .garbage import Draw
from .known import known

__all__ = ["Call", "DOCUMENTED_MESSAGES", "DOCUMENTED_WARNINGS", "TABLE", "function", "generate",
           "known", "run", "warm_up"]

#: Warnings the package documents; any other warning a call lets out is a finding.
DOCUMENTED_WARNINGS: tuple[type[Warning], ...] = (cpp_core.InterpolationWarning,)
#: Warnings of another class the package documents, by the start of their message.
DOCUMENTED_MESSAGES: tuple[str, ...] = ("vols look like percentages",)


@dataclass
class Call:
    name: str
    args: tuple[Any, ...]
    kwargs: dict[str, Any] = field(default_factory=dict)
    threads: int = 1

    def __repr__(self) -> str:
        return self.describe(full=False)

    def describe(self, full: bool) -> str:
        """The call as text: abridged, or with every value to the last digit."""
        options = dict(threshold=sys.maxsize, precision=17, floatmode="unique") if full else \
            dict(threshold=8, edgeitems=2, precision=6, linewidth=200)
        with np.printoptions(**options):  # type: ignore[arg-type]
            parts = [_shown(a, full) for a in self.args]
            parts += [f"{k}={_shown(v, full)}" for k, v in self.kwargs.items()]
        return f"{self.name}({', '.join(parts)})  [threads={self.threads}]"


def _shown(value: Any, full: bool = False) -> str:
    """repr with the dtype, shape and layout that make an array odd."""
    if isinstance(value, np.ndarray):
        flags = [] if value.flags.c_contiguous else ["strided"]
        if not value.flags.writeable:
            flags.append("read-only")
        extra = f", layout: {' '.join(flags)}" if flags else ""
        return f"<{value.dtype} {value.shape}{extra}: {np.array2string(value, separator=', ')}>"
    text = repr(value)
    return text if full or len(text) <= 400 else text[:400] + "..."


# -- the option side: element-wise functions that broadcast --------------------------

def _operands(d: Draw, roles: list[str], max_size: int) -> list[Any]:
    """Arguments that broadcast together (most of the time): scalars, arrays of
    one common shape and arrays of a shape that broadcasts to it."""
    n = d.int(1, max_size)
    shape = d.pick([(), (n,), (n,), (2, max(1, n // 2)), (max(1, n // 2), 1), (0,)])
    values = []
    for role in roles:
        form = "misfit" if d.chance(d.mess / 2) else d.pick(["scalar", "array", "array", "broadcast"])
        if form == "scalar" or not shape:
            values.append(g.number(d, role))
        elif form == "array":
            values.append(g.array(d, role, shape))
        elif form == "broadcast":
            values.append(g.array(d, role, (1,) * (len(shape) - 1) + shape[-1:]))
        else:  # a shape that does not broadcast with the others
            values.append(g.array(d, role, (shape[-1] + d.int(1, 3),)))
    return values


#: Optional operands that are keyword-only in every signature.
KEYWORD_ONLY = ("discount",)


def _elementwise(roles: list[str], optional: list[tuple[str, str]], max_size: int
                 ) -> Callable[[Draw], tuple[tuple[Any, ...], dict[str, Any]]]:
    """Arguments of a ufunc-like function: its required operands, then its
    optional ones (an operand of a role, or an option string) passed by
    position, by keyword or not at all, and sometimes `out=`."""
    def build(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
        args = _operands(d, roles, max_size)
        kwargs: dict[str, Any] = {}
        by_position = True
        for name, role in optional:
            if d.chance(0.4):
                by_position = False
                continue
            if role.startswith("option:"):
                value = g.option(d, role[len("option:"):].split(","))
            elif d.chance(0.5):
                value = g.number(d, role)
            else:
                value = g.array(d, role, np.shape(args[0]) if isinstance(args[0], np.ndarray) else (3,))
            if by_position and name not in KEYWORD_ONLY:
                args.append(value)
            else:
                kwargs[name] = value
        if d.chance(0.3):
            kwargs["out"] = g.out_for(d, args)
        return tuple(args), kwargs
    return build


def _without_out(build: Callable[[Draw], tuple[tuple[Any, ...], dict[str, Any]]]
                 ) -> Callable[[Draw], tuple[tuple[Any, ...], dict[str, Any]]]:
    """A builder of an element-wise function that takes no out=."""
    def without(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
        args, kwargs = build(d)
        kwargs.pop("out", None)
        return args, kwargs
    return without


def _implied_forward(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    """Calls and puts of a few expiries, by parity from a forward and a
    discount, noisy, with holes and sometimes garbage."""
    n = d.int(0, 60)
    K = g.array(d, "level", (n,))
    T = d.pick([g.array(d, "expiry", (n,)), np.repeat(g.ROLES["expiry"](d, 3), n)[:n], None])
    C = g.array(d, "price", (n,))
    P = g.array(d, "price", (n,))
    if d.chance(0.7):
        try:
            P = np.asarray(C, dtype=float) - 0.97 * (100.0 - np.asarray(K, dtype=float))
        except (TypeError, ValueError):
            pass
    kwargs: dict[str, Any] = {} if T is None else {"expiries": T}
    return (K, C, P), kwargs


# -- calibrations: small quote sets, few evaluations -----------------------------------

def _smile(d: Draw, forward: float, strikes: np.ndarray) -> np.ndarray:
    """Volatilities on a smooth smile, the shape SABR and Heston can fit."""
    m = np.log(strikes / forward)
    return d.uniform(0.1, 0.4) + d.uniform(-0.2, 0.0) * m + d.uniform(0.0, 0.5) * m * m


def _bounds(d: Draw, lower: list[float], upper: list[float]) -> Any:
    kind = d.pick(["inf", "crossed", "short", "nan", "garbage"]) if d.chance(2 * d.mess) else \
        d.pick(["none", "ok"])
    if kind == "ok":
        return (lower, upper)
    if kind == "inf":
        return ([-math.inf] * len(lower), [math.inf] * len(upper))
    if kind == "crossed":
        return (upper, lower)
    if kind == "short":
        return (lower[:-1], upper[:-1])
    if kind == "nan":
        return ([math.nan] + lower[1:], upper)
    if kind == "garbage":
        return g.scalar_garbage(d)
    return None


def _initial(d: Draw, typical: list[float]) -> Any:
    kind = d.pick(["garbage", "special"]) if d.chance(2 * d.mess) else d.pick(["none", "ok"])
    if kind == "ok":
        return typical
    if kind == "special":
        return [d.pick(g.SPECIAL_FLOATS)] + typical[1:]
    if kind == "garbage":
        return g.scalar_garbage(d)
    return None


def _calibrate_sabr(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    smiles, k = d.int(1, 3), d.int(1, 7)
    forward = np.round(100.0 * np.exp(d.rng.normal(0.0, 0.1, smiles)), 4)
    strikes = forward[:, None] * np.exp(np.linspace(-0.3, 0.3, k))[None, :]
    vols = np.array([_smile(d, f, s) for f, s in zip(forward, strikes)])
    expiry: Any = d.rng.uniform(0.1, 3.0, smiles)
    if smiles == 1 and d.chance(0.7):
        forward, strikes, vols, expiry = forward[0], strikes[0], vols[0], expiry[0]
    args: list[Any] = [forward, strikes, expiry, vols]
    quotes = np.shape(strikes)
    slot = d.int(0, 3) if d.chance(2 * d.mess) else 4
    if slot < 4:  # one argument made odd
        args[slot] = g.sprinkle(d, np.asarray(args[slot], dtype=float)) if d.chance(0.5) else \
            g.odd_dtype(d, np.atleast_1d(np.asarray(args[slot], dtype=float)))
    kwargs: dict[str, Any] = {}
    if d.chance(0.5):
        kwargs["beta"] = g.number(d, "unit") if not d.chance(d.mess) else d.pick([2.0, -1.0, 1.0000001])
    if d.chance(0.2):
        kwargs["weights"] = g.array(d, "unit", quotes)
    if d.chance(0.3):
        kwargs["initial"] = _initial(d, [0.2, -0.2, 0.5])
    if d.chance(0.3):
        kwargs["bounds"] = _bounds(d, [1e-4, -0.999, 1e-4], [5.0, 0.999, 5.0])
    kwargs["max_evaluations"] = g.count(d, [5, 10, 20, 40])
    return tuple(args), kwargs


def _calibrate_heston(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    k = d.int(1, 6)
    spot: Any = d.uniform(50.0, 150.0)
    rate: Any = d.uniform(-0.02, 0.08)
    strikes: Any = spot * np.exp(np.linspace(-0.25, 0.25, k))
    expiries: Any = d.rng.uniform(0.2, 2.0, k)
    kind = d.pick(["vol", "vol", "price"])
    market: Any = _smile(d, spot, strikes)
    if kind == "price":  # a rough discounted call price, positive
        market = np.maximum(spot - strikes, 0.0) + 0.4 * spot * market * np.sqrt(expiries) * 0.4
    slot = d.int(0, 4) if d.chance(2 * d.mess) else 5
    if slot == 0:
        spot = g.number(d, "level")
    elif slot == 1:
        rate = g.number(d, "rate")
    elif slot == 2:
        strikes = g.array(d, "level", (k,))
    elif slot == 3:
        expiries = g.array(d, "expiry", (k,)) if d.chance(0.6) else g.number(d, "expiry")
    elif slot == 4:
        market = g.sprinkle(d, market)
    kwargs: dict[str, Any] = {"kind": g.option(d, [kind])}
    if d.chance(0.3):
        kwargs["is_call"] = d.pick([True, False, np.array([True, False] * k)[:k], "call", None])
    if d.chance(0.2):
        kwargs["weights"] = g.array(d, "unit", (k,))
    if d.chance(0.3):
        kwargs["initial"] = _initial(d, [0.04, 1.5, 0.04, 0.5, -0.6]) if d.chance(0.7) else \
            {"v0": 0.04, "kappa": 1.0, "theta": 0.04, "sigma": 0.5, "rho": d.pick([-0.5, math.nan])}
    if d.chance(0.3):
        kwargs["bounds"] = _bounds(d, [1e-4, 1e-2, 1e-4, 1e-2, -0.99], [1.0, 10.0, 1.0, 2.0, 0.99])
    if d.chance(0.2):
        kwargs["method"] = g.option(d, ["accurate"])
    kwargs["n_starts"] = g.count(d, [1, 1, 1, 2]) if d.chance(0.3) else 1
    kwargs["max_evaluations"] = g.count(d, [2, 4, 8])
    return (spot, rate, strikes, expiries, market), kwargs


# -- the time-series side ----------------------------------------------------------------

TRENDS_ADF = ["c", "ct", "ctt", "n"]
AUTOLAGS = ["aic", "bic", "t-stat", None]
NAN_POLICIES = ["propagate", "raise", "omit"]
LAGS = [None, None, 0, 1, 2, 4, 12]


def _panel_options(d: Draw, axis: int) -> dict[str, Any]:
    kwargs: dict[str, Any] = {}
    if not d.chance(d.mess):
        kwargs["axis"] = axis
    else:
        kwargs["axis"] = d.pick([0, 1, -1, -2, 2, 3, 2**63, 1.0, None, True])
    if d.chance(0.7):
        kwargs["nan_policy"] = g.option(d, NAN_POLICIES)
    return kwargs


def _adf(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    y, axis = g.series_input(d, "y")
    kwargs = _panel_options(d, axis)
    args: list[Any] = [y]
    if d.chance(0.6):
        args.append(g.count(d, LAGS))
        if d.chance(0.6):
            args.append(g.option(d, TRENDS_ADF))
            if d.chance(0.5):
                args.append(g.option(d, AUTOLAGS))
    return tuple(args), kwargs


def _kpss(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    y, axis = g.series_input(d, "y")
    kwargs = _panel_options(d, axis)
    if d.chance(0.6):
        kwargs["regression"] = g.option(d, ["c", "ct"])
    if d.chance(0.6):
        kwargs["nlags"] = g.option(d, ["auto", "legacy"]) if d.chance(0.5) else g.count(d, [0, 1, 3, 8])
    return (y,), kwargs


def _arch_options(d: Draw) -> dict[str, Any]:
    kwargs: dict[str, Any] = {}
    if d.chance(0.5):
        kwargs["trend"] = g.option(d, ["n", "c", "ct", "t"])
    if d.chance(0.4):
        kwargs["lags"] = g.count(d, LAGS)
    if d.chance(0.5):
        kwargs["nan_policy"] = g.option(d, NAN_POLICIES)
    return kwargs


def _phillips_perron(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    y, _ = g.series_input(d, "y")
    kwargs = _arch_options(d)
    if d.chance(0.4):
        kwargs["test_type"] = g.option(d, ["tau", "rho"])
    return (y,), kwargs


def _dfgls(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    y, _ = g.series_input(d, "y")
    kwargs = _arch_options(d)
    if d.chance(0.3):
        kwargs["max_lags"] = g.count(d, LAGS)
    if d.chance(0.4):
        kwargs["method"] = g.option(d, ["aic", "bic", "t-stat", "maic"])
    return (y,), kwargs


def _zivot_andrews(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    y, _ = g.series_input(d, "y")
    kwargs = _arch_options(d)
    if d.chance(0.3):
        kwargs["max_lags"] = g.count(d, LAGS)
    if d.chance(0.3):
        kwargs["trim"] = d.pick([0.15, 0.05, 1 / 3, 0.0, 0.5, -1.0, np.nan, "x"])
    if d.chance(0.3):
        kwargs["method"] = g.option(d, ["aic", "bic", "t-stat", "maic"])
    return (y,), kwargs


def _coint_options(d: Draw, kwargs: dict[str, Any]) -> None:
    if d.chance(0.5):
        kwargs["trend"] = g.option(d, TRENDS_ADF)
    if d.chance(0.4):
        kwargs["max_lag"] = g.count(d, LAGS)
    if d.chance(0.4):
        kwargs["autolag"] = g.option(d, AUTOLAGS)


def _coint(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    n = d.pick(g.LENGTHS)
    y0: Any = g.holes(d, g.path(d, n))
    k = d.pick([0, 1, 1, 1, 2, 3])
    if k == 0:
        y1: Any = g.holes(d, g.path(d, n))
        axis = -1
    else:  # k regressors as the columns of an (n, k) array
        y1 = g.panel(d, k, n).T
        axis = 0
    if d.chance(d.mess):  # lengths that disagree
        y1 = y1[: max(0, n - 1)]
    if d.chance(0.2):
        y0 = g.as_series(d, y0)
    if d.chance(0.15):
        y1 = g.as_series(d, y1) if k == 0 else g.as_frame(d, y1)
    elif d.chance(d.mess):
        y1 = g.odd_layout(d, g.odd_dtype(d, y1))
    kwargs = _panel_options(d, axis)
    _coint_options(d, kwargs)
    return (y0, y1), kwargs


def _pairs(d: Draw, m: int) -> Any:
    p = d.int(0, 12)
    pairs: Any = d.rng.integers(0, max(1, m), (p, 2))
    kind = d.pick(["ok", "self", "range", "negative", "u8", "float", "shape", "list", "huge"]) \
        if d.chance(2 * d.mess) else "ok"
    if kind == "self" and p:
        pairs[:, 1] = pairs[:, 0]
    elif kind == "range" and p:
        pairs[0, d.int(0, 1)] = m + d.int(0, 3)
    elif kind == "negative" and p:
        pairs[0, 0] = -d.int(1, m + 2)
    elif kind == "u8":
        pairs = pairs.astype(np.uint64)
        if p:
            pairs[0, 0] = np.uint64(2**63)
    elif kind == "float":
        pairs = pairs.astype(float)
    elif kind == "shape":
        pairs = d.pick([pairs.reshape(-1), np.zeros((p, 3), dtype=np.int64), np.zeros((0,), dtype=int)])
    elif kind == "list":
        pairs = pairs.tolist()
    elif kind == "huge" and p:
        pairs = pairs.astype(object)
        pairs[0, 1] = d.pick(g.HUGE_INTS)
    return pairs


def _coint_pairs(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    m, n = d.int(0, 8), d.pick(g.LENGTHS)
    Y: Any = g.panel(d, m, n)
    axis = -1
    if d.chance(0.3):
        Y, axis = Y.T, 0
    if d.chance(d.mess):
        Y = g.odd_layout(d, g.odd_dtype(d, Y))
    elif d.chance(0.2):
        Y = g.odd_layout(d, Y)
    kwargs = _panel_options(d, axis)
    _coint_options(d, kwargs)
    if d.chance(0.3):
        kwargs["fdr"] = d.pick([0.05, 0.5, 1.0, 0.0, 1.5, np.nan, "0.05", None])
    if d.chance(0.2):  # every ordered pair of the m series
        return (Y,), kwargs
    return (Y, _pairs(d, m)), kwargs


def _rolling_ols(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    n = d.pick(g.LENGTHS + (500, 2000))
    k = d.pick([0, 1, 1, 2, 3, 5])
    X: Any = g.panel(d, max(k, 1), n).T if k else g.holes(d, g.path(d, n))
    y: Any = g.holes(d, 0.5 * np.nansum(np.atleast_2d(np.asarray(X).T), axis=0) + g.path(d, n))
    if d.chance(0.2):
        y = g.as_series(d, y)
    if d.chance(0.2):
        X = g.as_frame(d, X) if np.ndim(X) == 2 else g.as_series(d, X)
    elif d.chance(d.mess):
        X = g.odd_layout(d, g.odd_dtype(d, np.asarray(X)))
    if d.chance(d.mess / 2):
        y = (y.iloc if hasattr(y, "iloc") else y)[:-1] if len(y) else 1.0
    window = g.count(d, [1, 2, 3, 5, 10, 30, 250, 5000])
    kwargs: dict[str, Any] = {}
    if d.chance(0.3):
        kwargs["min_obs"] = g.count(d, [None, 1, 2, 3, 10])
    if d.chance(0.3):
        kwargs["ridge"] = g.number(d, "unit") if not d.chance(d.mess) else g.scalar_garbage(d)
    if d.chance(0.3):
        kwargs["add_constant"] = d.pick([True, False, 0, 1, "yes", None, np.bool_(False), 2])
    if d.chance(0.3):
        kwargs["expanding"] = d.pick([True, False, 1, "yes", None])
    if d.chance(d.mess / 4):  # a statsmodels habit
        kwargs[d.pick(["min_nobs", "params_only", "cov_type"])] = 5
    return (y, X, window), kwargs


# -- threads ---------------------------------------------------------------------------

def _set_num_threads(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    return (g.count(d, [1, 2, 3, 8, 1024, 1025]),), {}


def _get_num_threads(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    return (), {}


def _switch(d: Draw) -> Any:
    """True or False, sometimes something that merely converts to one."""
    return d.pick([True, False]) if not d.chance(d.mess) else d.pick([1, 0, "yes", None, 1.0,
                                                                       np.bool_(True), [True]])


def _variance_ratio(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    y, _ = g.series_input(d, "y")
    kwargs: dict[str, Any] = {}
    if d.chance(0.7):
        kwargs["lags"] = g.count(d, [2, 2, 3, 5, 10, 40])
    if d.chance(0.5):
        kwargs["trend"] = g.option(d, ["c", "n"])
    for name in ("debiased", "robust", "overlap"):
        if d.chance(0.4):
            kwargs[name] = _switch(d)
    if d.chance(0.6):
        kwargs["nan_policy"] = g.option(d, NAN_POLICIES)
    return (y,), kwargs


def _coint_johansen(d: Draw) -> tuple[tuple[Any, ...], dict[str, Any]]:
    p, n = d.int(0, 4), d.pick(g.LENGTHS)
    Y: Any = g.panel(d, p, n).T  # (n, p): rows are observations
    kind = d.pick(["one", "one", "one", "frame", "stack", "list"])
    if kind == "frame":
        Y = g.as_frame(d, Y)
    elif kind == "stack":
        Y = np.stack([Y, g.panel(d, p, n).T])
    elif kind == "list":
        Y = [Y, g.panel(d, p, n if not d.chance(d.mess) else max(0, n - 1)).T]
    if kind != "frame" and not isinstance(Y, list) and d.chance(d.mess):
        Y = g.odd_layout(d, g.odd_dtype(d, Y))
    kwargs: dict[str, Any] = {}
    if d.chance(0.7):
        kwargs["det_order"] = d.pick([-1, 0, 1]) if not d.chance(d.mess) else d.pick(
            [2, -2, 1.0, True, "0", None, np.int64(1), 2**63])
    if d.chance(0.7):
        kwargs["k_ar_diff"] = g.count(d, [0, 1, 1, 2, 4])
    if d.chance(0.6):
        kwargs["nan_policy"] = g.option(d, NAN_POLICIES)
    return (Y,), kwargs


Builder = Callable[[Draw], tuple[tuple[Any, ...], dict[str, Any]]]

#: Each public function with its generator and its share of the calls (the
#: calibrations are costly, the thread functions trivial).
TABLE: dict[str, tuple[Builder, float]] = {
    "implied_volatility": (_elementwise(["price", "level", "level", "expiry"],
                                        [("is_call", "flag"), ("discount", "discount")], 40), 1.0),
    "black_price": (_elementwise(["level", "level", "expiry", "vol"],
                                 [("is_call", "flag"), ("discount", "discount")], 40), 1.0),
    "black_vega": (_elementwise(["level", "level", "expiry", "vol"], [("discount", "discount")], 40),
                   1.0),
    "sabr_vol": (_elementwise(["level", "level", "expiry", "vol", "unit", "corr", "volvol"], [], 40), 1.0),
    "heston_price": (_elementwise(
        ["level", "level", "expiry", "rate", "variance", "speed", "variance", "volvol", "corr"],
        [("is_call", "flag"), ("method", "option:accurate,trapezoid")], 6), 1.0),
    "heston_delta": (_elementwise(
        ["level", "level", "expiry", "rate", "variance", "speed", "variance", "volvol", "corr"],
        [("is_call", "flag")], 6), 0.5),
    "heston_gamma": (_elementwise(
        ["level", "level", "expiry", "rate", "variance", "speed", "variance", "volvol", "corr"],
        [("is_call", "flag")], 6), 0.5),
    "calibrate_sabr": (_calibrate_sabr, 0.5),
    "quote_status": (_without_out(_elementwise(["price", "level", "level", "expiry"],
                                               [("is_call", "flag"), ("discount", "unit")], 40)), 1.0),
    "implied_forward": (_implied_forward, 0.5),
    "calibrate_heston": (_calibrate_heston, 0.15),
    "adf": (_adf, 1.0),
    "kpss": (_kpss, 1.0),
    "coint": (_coint, 1.0),
    "coint_pairs": (_coint_pairs, 1.0),
    "rolling_ols": (_rolling_ols, 1.0),
    **{f"black_{greek}": (_elementwise(["level", "level", "expiry", "vol"],
                                       [("is_call", "flag"), ("discount", "discount")], 40), 0.4)
       for greek in ("delta", "gamma", "theta", "vanna", "volga")},
    "set_num_threads": (_set_num_threads, 0.1),
    "get_num_threads": (_get_num_threads, 0.05),
    "black_greeks": (_without_out(_elementwise(["level", "level", "expiry", "vol"],
                                               [("is_call", "flag"), ("discount", "discount")], 40)),
                     0.4),
    "phillips_perron": (_phillips_perron, 0.5),
    "dfgls": (_dfgls, 0.5),
    "zivot_andrews": (_zivot_andrews, 0.5),
    "variance_ratio": (_variance_ratio, 1.0),
    "coint_johansen": (_coint_johansen, 1.0),
}

_NAMES = list(TABLE)
_SHARES = np.cumsum([share for _, share in TABLE.values()]) / sum(share for _, share in TABLE.values())
#: Thread counts a call runs at: one, the cores of a small machine, more than it has.
THREADS = (1, 2, 2, 3, 8)


def generate(seed: int, index: int) -> Call:
    d = Draw(seed, index)
    name = _NAMES[min(int(np.searchsorted(_SHARES, d.rng.random(), side="right")), len(_NAMES) - 1)]
    threads = d.pick(THREADS)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")  # garbage is made by overflowing casts on purpose
        args, kwargs = TABLE[name][0](d)
    return Call(name, args, kwargs, threads)


def function(call: Call) -> Callable[..., Any]:
    return getattr(cpp_core, call.name)  # type: ignore[no-any-return]


def run(call: Call) -> Any:
    cpp_core.set_num_threads(call.threads)
    return getattr(cpp_core, call.name)(*call.args, **call.kwargs)


def warm_up() -> None:
    """Import what the first calls would otherwise import under the clock."""
    import pandas  # noqa: F401
    import scipy.optimize  # noqa: F401
