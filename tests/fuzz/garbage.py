"""Values a careless or hostile caller might pass: plausible numbers for each
argument's meaning, mixed with special floats, huge integers, wrong types,
odd dtypes and layouts, pandas objects with awkward indexes, and bad `out=`.

Everything is drawn from a NumPy generator seeded by (seed, call index), so a
call is rebuilt exactly from those two numbers, whatever ran before it.
"""
from __future__ import annotations

import decimal
import fractions
import math
from collections.abc import Callable, Sequence
from typing import Any

import numpy as np
import pandas as pd

# Floats at the edges of the format and of each function's domain.
SPECIAL_FLOATS = (math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, -5e-324,
                  2.2250738585072014e-308, 1e-300, 1e-16, 1e300, 1e308, 1.7976931348623157e308,
                  -1e308, -1.0, 1.0, 0.5, 2.0, 1e6, -1e-300)
# Integers past every C type (int64, uint64) and past a double's range.
HUGE_INTS = (2**31, 2**31 - 1, -2**31 - 1, 2**53 + 1, 2**63 - 1, 2**63, -2**63, -2**63 - 1,
             2**64, 10**400, -10**400)


class Opaque:
    """An object of no numeric kind at all, with a repr that names it."""

    def __repr__(self) -> str:
        return "Opaque()"


def _odd_objects() -> list[Any]:
    """Values of the wrong kind entirely (built per call: some are mutable)."""
    return [None, "1.0", "abc", "", b"x", 1 + 2j, complex(math.nan, 0.0), [], [[]], {}, (), Opaque(),
            decimal.Decimal("1.5"), fractions.Fraction(1, 3), np.datetime64("2020-01-01"),
            np.timedelta64(1, "D"), np.float32(math.nan), np.int8(-1), np.uint64(2**64 - 1),
            np.longdouble("1e4000"), np.complex128(1.0), np.bool_(True), slice(1), range(3),
            np.array([]), np.array([[1.0, 2.0]]), float, set()]


MESS = (0.0, 0.0, 0.02, 0.1, 0.3)


class Draw:
    """A seeded source of choices, with the shorthand the generators use."""

    def __init__(self, seed: int, index: int):
        self.rng = np.random.default_rng([seed, index])
        # How much of the call is garbage: none in many calls, so that most
        # calls get past the checks into the numerical code.
        self.mess = self.pick(MESS)

    def chance(self, p: float) -> bool:
        return bool(self.rng.random() < p)

    def pick(self, options: Sequence[Any]) -> Any:
        return options[int(self.rng.integers(len(options)))]

    def int(self, low: int, high: int) -> int:
        """An integer in [low, high]."""
        return int(self.rng.integers(low, high + 1))

    def uniform(self, low: float, high: float) -> float:
        return float(self.rng.uniform(low, high))


# -- numbers by meaning ---------------------------------------------------------------

#: Plausible values of each kind of argument, as arrays of a given size.
ROLES: dict[str, Callable[[Draw, int], np.ndarray]] = {
    "level": lambda d, n: 100.0 * np.exp(d.rng.normal(0.0, 0.3, n)),  # forward, spot, strike
    "price": lambda d, n: d.rng.uniform(0.0, 40.0, n),
    "expiry": lambda d, n: d.rng.uniform(0.02, 5.0, n),
    "vol": lambda d, n: d.rng.uniform(0.05, 1.0, n),
    "rate": lambda d, n: d.rng.uniform(-0.05, 0.1, n),
    "corr": lambda d, n: d.rng.uniform(-0.99, 0.99, n),
    "unit": lambda d, n: d.rng.uniform(0.0, 1.0, n),  # SABR beta
    "variance": lambda d, n: d.rng.uniform(0.001, 0.2, n),  # Heston v0, theta
    "speed": lambda d, n: d.rng.uniform(0.1, 5.0, n),  # Heston kappa
    "volvol": lambda d, n: d.rng.uniform(0.05, 1.5, n),  # Heston sigma, SABR nu
    "flag": lambda d, n: d.rng.integers(0, 2, n).astype(np.float64),  # is_call
    "discount": lambda d, n: d.rng.uniform(0.3, 1.1, n),  # discount factor to expiry
}


def scalar_garbage(d: Draw) -> Any:
    """One value that is not a plausible number for anything."""
    group = d.int(0, 2)
    if group == 0:
        return d.pick(SPECIAL_FLOATS)
    if group == 1:
        return d.pick(HUGE_INTS + (True, False, 0, 1, -1))
    return d.pick(_odd_objects())


def number(d: Draw, role: str) -> Any:
    """A scalar for an argument of the given meaning: mostly plausible."""
    if not d.chance(d.mess):
        value = float(ROLES[role](d, 1)[0])
        return d.pick([value, value, np.float64(value), np.float32(value), int(round(value))])
    return scalar_garbage(d)


def sprinkle(d: Draw, values: np.ndarray) -> np.ndarray:
    """Special floats at random places, sometimes everywhere."""
    values = values.copy()
    if values.size == 0 or d.chance(0.5):
        return values
    specials = np.array(SPECIAL_FLOATS)
    if d.chance(0.1):
        values[...] = d.pick(SPECIAL_FLOATS)
        return values
    flat = values.reshape(-1)
    count = d.int(1, max(1, flat.size // 4))
    flat[d.rng.integers(0, flat.size, count)] = specials[d.rng.integers(0, specials.size, count)]
    return values


def odd_dtype(d: Draw, values: np.ndarray) -> Any:
    """The values in a dtype other than float64, or as a list, most of the time
    as something NumPy can still convert."""
    kind = d.pick(["f8", "f8", "f8", "f8", "f4", ">f8", "f2", "g", "i8", "i4", "u8", "u1", "bool",
                   "c16", "c16j", "O", "ONone", "U", "M8", "m8", "list", "tuple", "ragged"])
    with np.errstate(all="ignore"):
        if kind in ("f8", "f4", ">f8", "f2", "g", "c16"):
            return values.astype(kind)
        if kind in ("i8", "i4", "u8", "u1", "bool", "M8", "m8"):
            clean = np.nan_to_num(values, nan=0.0, posinf=1e18, neginf=-1e18)
            return np.clip(clean, -9e18, 9e18).astype(kind if kind not in ("M8", "m8") else kind + "[s]")
        if kind == "c16j":
            return values + 1j * d.rng.normal(size=values.shape)
        if kind == "O":
            return values.astype(object)
        if kind == "ONone":
            objects = values.astype(object)
            if objects.size:
                objects.reshape(-1)[d.int(0, objects.size - 1)] = d.pick([None, "x", 1 + 1j, [1.0]])
            return objects
        if kind == "U":
            return values.astype(str)
        if kind == "list":
            return values.tolist()
        if kind == "tuple":
            return tuple(values.tolist()) if values.ndim <= 1 else values.tolist()
        return [values.reshape(-1).tolist(), [1.0]]  # ragged


def odd_layout(d: Draw, values: Any) -> Any:
    """The same array viewed in a layout the bindings must cope with."""
    if not isinstance(values, np.ndarray) or values.ndim == 0:
        return values
    layout = d.pick(["c", "c", "c", "strided", "reversed", "fortran", "readonly", "stride0"])
    if layout == "strided":  # every other element of an array twice as long
        wide = np.empty((values.shape[0] * 2,) + values.shape[1:], dtype=values.dtype)
        wide[::2] = values
        return wide[::2]
    if layout == "reversed":
        return values[::-1].copy()[::-1]
    if layout == "fortran":
        return np.asfortranarray(values)
    if layout == "readonly":
        values = values.copy()
        values.flags.writeable = False
        return values
    if layout == "stride0" and values.size:
        return np.broadcast_to(values.reshape(-1)[:1].reshape((1,) * values.ndim), values.shape)
    return values


def array(d: Draw, role: str, shape: tuple[int, ...]) -> Any:
    """An array of the given shape for an argument of the given meaning."""
    n = math.prod(shape)
    values = sprinkle(d, ROLES[role](d, n).reshape(shape))
    if d.chance(d.mess + 0.1):
        return odd_layout(d, odd_dtype(d, values))
    return odd_layout(d, values)


# -- pandas ---------------------------------------------------------------------------

def index(d: Draw, n: int) -> pd.Index:
    """An index of n labels: ordered, shuffled, duplicated, dates or strings."""
    kind = d.pick(["range", "shuffled", "duplicate", "dates", "strings", "float"])
    if kind == "range":
        return pd.RangeIndex(n)
    if kind == "shuffled":
        return pd.Index(d.rng.permutation(n))
    if kind == "duplicate":
        return pd.Index(d.rng.integers(0, max(1, n // 2), n))
    if kind == "dates":
        return pd.date_range("2001-01-01", periods=n, freq="D")
    if kind == "strings":
        return pd.Index([f"r{i}" for i in d.rng.permutation(n)])
    return pd.Index(d.rng.normal(size=n))


def pandas_dtype(d: Draw, values: np.ndarray) -> Any:
    """Float64 most of the time, else a nullable, category or object column."""
    kind = d.pick(["float64", "float64", "Float64", "Int64", "category", "object", "float32"])
    if kind == "Int64":
        return pd.array(np.where(np.isfinite(values), np.round(np.nan_to_num(values) % 1e6), np.nan),
                        dtype="Float64").round().astype("Int64")
    if kind == "Float64":
        return pd.array(values, dtype="Float64")  # NaN becomes pd.NA
    return values.astype(kind) if kind != "category" else pd.Categorical(values)


def as_series(d: Draw, values: np.ndarray) -> pd.Series:
    return pd.Series(pandas_dtype(d, values), index=index(d, values.shape[0]),
                     name=d.pick([None, "y", 0, "x"]))


def as_frame(d: Draw, values: np.ndarray) -> pd.DataFrame:
    """Columns of a 2-d array (rows are observations)."""
    k = values.shape[1]
    names = d.pick([[f"c{j}" for j in range(k)], list(d.rng.permutation(k)), ["a"] * k])
    frame = pd.DataFrame({j: pandas_dtype(d, values[:, j]) for j in range(k)})
    frame.columns = names
    frame.index = index(d, values.shape[0])
    return frame


# -- series for the time-series side -------------------------------------------------

LENGTHS = (0, 1, 2, 3, 4, 5, 6, 8, 10, 13, 20, 30, 50, 80, 120, 200, 300)


def path(d: Draw, n: int) -> np.ndarray:
    """One series of length n: a random walk, white noise, a trend, a constant
    or a near constant, at ordinary or extreme scale."""
    kind = d.pick(["walk", "walk", "noise", "trend", "constant", "almost", "ar", "steps"])
    e = d.rng.standard_normal(n)
    if kind == "walk":
        x = np.cumsum(e)
    elif kind == "noise":
        x = e
    elif kind == "trend":
        x = 0.1 * np.arange(n) + e
    elif kind == "constant":
        x = np.full(n, d.pick([0.0, 1.0, -3.5, 1e300]))
    elif kind == "almost":
        x = 1.0 + 1e-15 * e
    elif kind == "ar":
        x = np.zeros(n)
        for t in range(1, n):
            x[t] = 0.5 * x[t - 1] + e[t]
    else:
        x = np.repeat(e[: max(1, n // 10)], 10)[:n]
        x = np.pad(x, (0, n - x.size))
    return x * d.pick([1.0, 1.0, 1.0, 1e-300, 1e150, 1e300, -1.0])


def holes(d: Draw, x: np.ndarray) -> np.ndarray:
    """NaN (sometimes infinity) in patterns the NaN policies treat differently."""
    x = x.copy()
    n = x.shape[-1]
    if n == 0 or d.chance(0.55):
        return x
    kind = d.pick(["scattered", "leading", "trailing", "all", "keep2", "keep3", "inf", "alternate"])
    with np.errstate(all="ignore"):
        if kind == "scattered":
            x[..., d.rng.integers(0, n, d.int(1, max(1, n // 5)))] = np.nan
        elif kind == "leading":
            x[..., : d.int(1, n)] = np.nan
        elif kind == "trailing":
            x[..., d.int(0, n - 1):] = np.nan
        elif kind == "all":
            x[...] = np.nan
        elif kind in ("keep2", "keep3"):  # exactly two or three usable values
            keep = 2 if kind == "keep2" else 3
            x[..., keep:] = np.nan
        elif kind == "inf":
            x[..., d.int(0, n - 1)] = d.pick([math.inf, -math.inf])
        else:
            x[..., ::2] = np.nan
    return x


def panel(d: Draw, m: int, n: int) -> np.ndarray:
    """m series of length n, each with its own shape and holes."""
    rows = np.array([holes(d, path(d, n)) for _ in range(m)]).reshape(m, n)
    return rows


def series_input(d: Draw, name: str, *, max_series: int = 5) -> tuple[Any, int]:
    """A series or a panel for a test's `y`, with the axis that holds time in
    it (drawn among the valid ones, sometimes not)."""
    n = d.pick(LENGTHS)
    shape_kind = d.pick(["1d", "1d", "1d", "2d", "2d", "3d", "0d"])
    axis = -1
    if shape_kind == "0d":
        return number(d, "level"), -1
    if shape_kind == "1d":
        values = holes(d, path(d, n))
        if d.chance(0.25):
            return as_series(d, values), -1
    elif shape_kind == "2d":
        values = panel(d, d.int(0, max_series), n)
        if d.chance(0.5):  # time down the rows, as statsmodels and pandas hold it
            values = values.T
            axis = 0
            if d.chance(0.4):
                return as_frame(d, values), 0
    else:
        m = d.int(1, 4)
        values = panel(d, m, n).reshape(d.pick([(1, m, n), (m, 1, n)]))
    if d.chance(d.mess):
        return odd_layout(d, odd_dtype(d, values)), axis
    return odd_layout(d, values), axis


# -- options and counts ------------------------------------------------------------------

def option(d: Draw, valid: Sequence[Any]) -> Any:
    """A valid option most of the time, else a near miss or the wrong type."""
    if not d.chance(d.mess):
        return d.pick(valid)
    near = [str(v).upper() for v in valid if isinstance(v, str)]
    return d.pick(near + ["", " c", "none", "None", "nan", "x" * 40, "\0", "\u00e9", b"c", 1, 1.5,
                          None, True, ["c"], np.str_("c")])


def count(d: Draw, plausible: Sequence[int]) -> Any:
    """An integer argument (a lag, a window, a count), sometimes garbage."""
    if not d.chance(d.mess):
        return d.pick(plausible)
    return d.pick([0, -1, -2**31, 2**31, 2**63, -2**63 - 1, 2**64, 10**400, 1.5, 2.0, math.nan,
                   math.inf, True, False, "3", None, np.int64(3), np.uint64(2**63), np.float64(3.0),
                   np.int8(-1), 3 + 0j, [3]])


def out_for(d: Draw, operands: Sequence[Any]) -> Any:
    """An `out=` array: right, of the wrong dtype or shape, non-contiguous,
    read-only, aliasing an input, or not an array at all."""
    try:
        shape = np.broadcast_shapes(*[np.shape(v) for v in operands])
    except (ValueError, TypeError):
        shape = (3,)
    if not d.chance(2 * d.mess):
        return np.full(shape, -7.0)
    kind = d.pick(["right", "f4", "i8", "c16", "O", "bool", "shape", "0d", "strided",
                   "readonly", "alias", "list", "series", "scalar"])
    if kind == "right":
        return np.full(shape, -7.0)
    if kind in ("f4", "i8", "c16", "O", "bool"):
        return np.zeros(shape, dtype=kind)
    if kind == "shape":
        return np.zeros(shape + (2,)) if d.chance(0.5) else np.zeros((max(1, math.prod(shape)) + 1,))
    if kind == "0d":
        return np.zeros(())
    if kind == "strided":
        return np.zeros(shape[:-1] + (2 * shape[-1],))[..., ::2] if shape else np.zeros(())
    if kind == "readonly":
        out = np.zeros(shape)
        out.flags.writeable = False
        return out
    if kind == "alias":  # an input array written while it is read
        for v in operands:
            if isinstance(v, np.ndarray) and v.dtype == np.float64 and v.shape == shape and v.flags.writeable:
                return v
        return np.zeros(shape)
    if kind == "list":
        return [0.0] * max(1, math.prod(shape))
    if kind == "series":
        return pd.Series(np.zeros(max(1, math.prod(shape))))
    return 0.0
