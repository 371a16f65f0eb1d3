"""The argument checks of every public function of cpp_core.

Each check takes the argument's name, so that a bad value raises an error
that names it and says what it accepts. An option given as a string is
looked up here, once, at the public function's entry, in a table from its
accepted spellings to the enum (or value) the rest of the package works with.
"""
from __future__ import annotations

import functools
import math
import numbers
import sys
from collections.abc import Callable, Iterable, Mapping, Sequence
from types import ModuleType
from typing import Any, NamedTuple, ParamSpec, TypeGuard, TypeVar

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _ext

Array = NDArray[np.float64]
Option = TypeVar("Option")

#: The largest count any argument takes: the compiled side counts in 64-bit
#: integers, and a larger one could only be a mistake.
LARGEST_COUNT = 2**63 - 1


class NumberTypeError(TypeError, ValueError):
    """An argument that holds no real numbers (text, objects, complex numbers,
    dates, pandas' nullable or categorical data, long doubles). A TypeError,
    as NumPy raises for an operand of the wrong type; also a ValueError, which
    the time-series functions and the calibrations raised for such input
    before, so that handlers written for it keep working."""

    __module__ = "cpp_core"  # raised and exported by the package as a whole


def shown(value: object) -> str:
    """repr(value), shortened: an error message stays readable whatever the
    caller passed (a 400-digit integer, a large array)."""
    text = repr(value)
    return text if len(text) <= 60 else f"{text[:40]}...{text[-10:]} ({len(text)} characters)"


def refuse_foreign_keywords(function: str, given: Mapping[str, object],
                            spellings: Mapping[str, str]) -> None:
    """TypeError for a keyword of `given` that another library spells (a key
    of `spellings`), saying what to use here (its value: our keyword, or what
    stands for it), before Python's bare "unexpected keyword argument"."""
    for keyword in given:
        if keyword in spellings:
            raise TypeError(f"{function}() got {keyword!r}: use {spellings[keyword]}")


_Parameters = ParamSpec("_Parameters")
_Returned = TypeVar("_Returned")


def answers_foreign_keywords(spellings: Mapping[str, str]
                             ) -> Callable[[Callable[_Parameters, _Returned]],
                                           Callable[_Parameters, _Returned]]:
    """A public function that refuses another library's keywords by name
    (`refuse_foreign_keywords`); any other unknown keyword meets Python's own
    TypeError."""
    def decorate(function: Callable[_Parameters, _Returned]) -> Callable[_Parameters, _Returned]:
        @functools.wraps(function)
        def checked(*args: _Parameters.args, **kwargs: _Parameters.kwargs) -> _Returned:
            refuse_foreign_keywords(function.__name__, kwargs, spellings)
            return function(*args, **kwargs)
        return checked
    return decorate


# -- options and whole numbers --------------------------------------------------

def _listed(values: Iterable[object]) -> str:
    return ", ".join(repr(v) for v in values)


def choice(name: str, value: object, table: Mapping[str | None, Option], *,
           fold_case: bool = True) -> Option:
    """What `table` holds for the option `value`: a string (in any case when
    `fold_case`), or None where the table has None; else ValueError listing
    the accepted values."""
    if value is None and None in table:
        return table[None]
    if isinstance(value, str):
        key = value.lower() if fold_case else value
        if key in table:
            return table[key]
    raise ValueError(f"{name} must be one of {_listed(table)}; got {shown(value)}")


#: Scalars that pass for numbers by their type but are none: a bool is no
#: count, and NumPy's time deltas register as integers.
_NOT_NUMBERS = (bool, np.bool_, np.timedelta64, np.datetime64)


def is_integer(value: object) -> TypeGuard[numbers.Integral]:
    """A whole number: a Python or NumPy integer, not a bool or a time delta."""
    if type(value) is int:  # the usual case, without the registry walk of numbers.Integral
        return True
    return isinstance(value, numbers.Integral) and not isinstance(value, _NOT_NUMBERS)


def _counted(name: str, value: object, minimum: int, maximum: int, accepted: str) -> int:
    """`value` as an int in [minimum, maximum], else ValueError saying what
    `name` accepts (a count too large for its meaning gets its own words)."""
    if is_integer(value) and int(value) >= minimum:
        if int(value) <= maximum:
            return int(value)
        raise ValueError(f"{name} must be at most {maximum}; got {shown(value)}")
    raise ValueError(f"{name} must be {accepted}; got {shown(value)}")


def count(name: str, value: object, *, minimum: int = 0, maximum: int = LARGEST_COUNT) -> int:
    """An integer from minimum to maximum."""
    return _counted(name, value, minimum, maximum, f"an integer >= {minimum}")


def optional_count(name: str, value: object, *, minimum: int = 0,
                   maximum: int = LARGEST_COUNT) -> int | None:
    """None, or an integer from minimum to maximum."""
    if value is None:
        return None
    return _counted(name, value, minimum, maximum, f"None or an integer >= {minimum}")


def choice_or_count(name: str, value: object, table: Mapping[str, Option], *,
                    minimum: int = 0, maximum: int = LARGEST_COUNT) -> Option | int:
    """What `table` holds for the option string `value` (spelled exactly),
    or an integer from minimum to maximum."""
    if isinstance(value, str) and value in table:
        return table[value]
    return _counted(name, value, minimum, maximum, f"{_listed(table)} or an integer >= {minimum}")


def axis_index(value: object, ndim: int) -> int:
    """An axis of an array of `ndim` dimensions, negative ones counted from
    the end, as a non-negative index."""
    if not is_integer(value) or not -ndim <= int(value) < ndim:
        raise ValueError(f"axis must be an integer from {-ndim} to {ndim - 1}; got {shown(value)}")
    return int(value) % ndim


def flag(name: str, value: object) -> bool:
    """True or False (a NumPy bool too), nothing that merely converts to one."""
    if not isinstance(value, (bool, np.bool_)):
        raise ValueError(f"{name} must be True or False; got {shown(value)}")
    return bool(value)


def real_scalar(name: str, value: object, *, above: float | None = None,
                at_least: float | None = None) -> float:
    """A finite real number (a NumPy scalar or 0-d array too, not a bool),
    above `above` and at least `at_least` where given."""
    number = math.nan
    real = (isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "iuf"
            and value.dtype.itemsize <= 8) or (
        isinstance(value, numbers.Real) and not isinstance(value, (*_NOT_NUMBERS, np.longdouble)))
    try:
        if real:
            number = float(value)  # type: ignore[arg-type]
    except OverflowError:  # an integer beyond the largest double
        pass
    if not (math.isfinite(number) and (above is None or number > above)
            and (at_least is None or number >= at_least)):
        bound = (f" > {above:g}" if above is not None else "") + (
            f" >= {at_least:g}" if at_least is not None else "")
        error = ValueError if real else NumberTypeError
        raise error(f"{name} must be a finite number{bound}; got {shown(value)}")
    return number


# -- arrays of numbers ------------------------------------------------------------

def loaded_pandas() -> ModuleType | None:
    """pandas when it is already imported: it stays optional, and a caller who
    passes pandas objects has imported it."""
    return sys.modules.get("pandas")


def real_dtype(name: str, dtype: object) -> None:
    """Refuses, naming `name`, a dtype whose values are no real numbers the
    compiled side can read as they are: complex numbers (the imaginary part
    would be dropped), text, objects, dates and durations, pandas' nullable
    and categorical dtypes (whose missing values have no float meaning of
    their own), and long doubles: every routine computes in double
    precision, so narrowing them would throw away digits the caller chose to
    keep; a caller who accepts that converts with ``.astype(float)``."""
    if not isinstance(dtype, np.dtype):  # a pandas extension dtype
        raise NumberTypeError(f"{name} must hold real numbers, not pandas' {dtype} (convert with "
                              ".to_numpy(dtype=float, na_value=np.nan))")
    if dtype.kind not in "biuf":
        raise NumberTypeError(f"{name} must hold real numbers, not {dtype}")
    if dtype.itemsize > 8:
        raise NumberTypeError(f"{name} must hold real numbers of at most double precision, not "
                              f"{dtype} (convert with .astype(float) to accept the rounding)")


def numbers_array(name: str, value: object) -> NDArray[Any]:
    """`value` as a NumPy array of real numbers (of its own dtype), pandas
    objects through their own conversion, or NumberTypeError naming `name`:
    "must be a number or an array of numbers" with NumPy's reason for what
    cannot be read as numbers at all, "must hold real numbers" for numbers
    held in a type refused by `real_dtype` (text such as "5" included)."""
    pd = loaded_pandas()
    if pd is not None and isinstance(value, (pd.Series, pd.DataFrame, pd.Index)):
        # each distinct dtype once: a wide frame has one or two, and going
        # through a Series of dtypes column by column costs milliseconds
        dtypes = value.dtypes.to_numpy().tolist() if isinstance(value, pd.DataFrame) \
            else [value.dtype]
        for dtype in dict.fromkeys(dtypes):
            real_dtype(name, dtype)
        array: NDArray[Any] = value.to_numpy()
        return array
    try:
        array = np.asarray(value)
        if array.dtype.kind in "OSU":  # text or objects: is it numbers at all?
            array.astype(np.float64)
    except (TypeError, ValueError, OverflowError) as error:
        raise NumberTypeError(f"{name} must be a number or an array of numbers: {error}") from None
    real_dtype(name, array.dtype)
    return array


def float_array(name: str, value: object) -> Array:
    """The value as float64 (pandas objects through their own conversion)."""
    return np.asarray(numbers_array(name, value), dtype=np.float64)


def aligned_on(name: str, value: object, other_name: str, other: Any, axis: object = 0) -> Any:
    """`other` with its labels along its time axis (a DataFrame's `axis`: 0
    its index, 1 its columns; a Series' index) in the order of the index of
    `value`, when both are pandas objects and the labels are the same set in
    another order; as it is when either carries no labels or they are equal;
    else ValueError in statsmodels' words."""
    pd = loaded_pandas()
    if pd is None or not isinstance(value, pd.Series) or not isinstance(
            other, (pd.Series, pd.DataFrame)):
        return other
    time_axis = axis_index(axis, 2) if isinstance(other, pd.DataFrame) else 0
    labels = value.index
    others = other.index if time_axis == 0 else other.columns
    if labels.equals(others):
        return other
    if labels.is_unique and others.is_unique and len(labels) == len(others) \
            and others.isin(labels).all():
        return other.reindex(labels) if time_axis == 0 else other.reindex(columns=labels)
    raise ValueError(f"The indices for {name} and {other_name} are not aligned: their labels "
                     "differ (align them, or pass NumPy arrays to match by position)")


def series(name: str, value: object) -> Array:
    """A float64 array of at least one dimension, the last one time."""
    array = float_array(name, value)
    if array.ndim == 0:
        raise ValueError(f"{name} must be a series (at least one-dimensional); got a scalar")
    return array


def finite_array(name: str, value: object) -> Array:
    """A float64 array without NaN or infinity."""
    array = float_array(name, value)
    if not np.all(np.isfinite(array)):
        raise ValueError(f"{name} must be finite (found NaN or infinity)")
    return array


#: The smallest positive normal double: a strike, forward or expiry below it
#: (a subnormal) has lost precision and cannot be inverted or divided by.
SMALLEST_NORMAL = float(np.finfo(np.float64).tiny)


def positive_array(name: str, value: object, *, normal: bool = False) -> Array:
    """A float64 array of finite numbers > 0 (>= SMALLEST_NORMAL when `normal`)."""
    array = finite_array(name, value)
    if np.any(array <= 0.0):
        raise ValueError(f"{name} must be positive")
    if normal and np.any(array < SMALLEST_NORMAL):
        raise ValueError(f"{name} must be positive and normal (at least {SMALLEST_NORMAL!r})")
    return array


def refuse_non_finite(what: str, values: Array) -> None:
    """The check of nan_policy="raise", on everything a test will read."""
    if not np.isfinite(values).all():
        raise ValueError(f"{what} holds NaN or infinite values and nan_policy is 'raise' "
                         "(use 'propagate' or 'omit')")


def index_pairs(name: str, value: object, rows: int) -> NDArray[np.int64]:
    """An integer array of shape (p, 2) of indices from 0 to rows - 1, as
    int64 (empty: any dtype)."""
    try:
        index = np.asarray(value)
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be an integer array of shape (p, 2): {error}") from None
    if index.ndim != 2 or index.shape[1] != 2 or not (
            index.size == 0 or np.issubdtype(index.dtype, np.integer)):
        raise ValueError(f"{name} must be an integer array of shape (p, 2); got shape "
                         f"{index.shape} and dtype {index.dtype}")
    # compared in the index's own dtype, before a uint64 beyond int64 could wrap
    if index.size and (np.any(index < 0) or np.any(index >= rows)):
        raise ValueError(f"{name} must hold row indices of Y, from 0 to {rows - 1}")
    return index.astype(np.int64, copy=False)


def every_ordered_pair(rows: int) -> NDArray[np.int64]:
    """(i, j) for every i != j, i first then j, as a (rows * (rows - 1), 2) array."""
    first, second = np.nonzero(~np.eye(rows, dtype=bool))
    return np.stack([first, second], axis=1).astype(np.int64)


def labelled_pairs(name: str, value: object, columns: Any, rows: int) -> NDArray[np.int64]:
    """`value` as (p, 2) row positions: pairs of the labels in `columns` (a
    pandas Index, or None for an input without labels) when every entry is
    one of them, else integer positions as `index_pairs` takes them."""
    if columns is not None:
        try:
            table = np.asarray(value, dtype=object)
        except (TypeError, ValueError):
            table = None
        if table is not None and table.ndim == 2 and table.shape[1] == 2 and table.size:
            entries = list(table.ravel())
            try:
                known = all(entry in columns for entry in entries)
            except TypeError:  # an unhashable entry is no label
                known = False
            if known:
                if not columns.is_unique:
                    raise ValueError(f"{name} names columns of Y, whose labels must then be "
                                     "unique")
                positions = columns.get_indexer(entries)
                return np.asarray(positions, dtype=np.int64).reshape(-1, 2)
            if not all(is_integer(entry) for entry in entries):
                missing = next(entry for entry in entries if not _is_label(entry, columns))
                raise ValueError(f"{name} must hold column labels of Y (or integer positions "
                                 f"alone); {shown(missing)} is no column of Y")
    return index_pairs(name, value, rows)


def _is_label(entry: object, columns: Any) -> bool:
    try:
        return bool(entry in columns)
    except TypeError:
        return False


# -- operands of the compiled ufuncs ------------------------------------------------

def operand(name: str, value: Any) -> Any:
    """The value as something with a dtype of real numbers and a shape: an
    ndarray, a NumPy scalar, or a lazy array (such as dask's) left as it is
    for the ufunc to hand its evaluation back."""
    if not (hasattr(value, "dtype") and hasattr(value, "shape")):
        return numbers_array(name, value)
    real_dtype(name, value.dtype)
    return value


def call_flags(value: Any) -> Any:
    """`is_call` as an operand of the option functions: booleans, or numbers
    of any dtype that are all 0 or 1. Any other number raises ValueError:
    another convention's put flag (-1) would otherwise price a call."""
    flags = operand("is_call", value)
    if flags.dtype == np.bool_:
        return flags
    valid = (flags == 0) | (flags == 1)  # NaN is neither
    if not bool(np.all(valid)):
        shown_value = ""
        if isinstance(flags, (np.ndarray, np.generic)):
            shown_value = f"; got {shown(np.asarray(flags)[~np.asarray(valid)].flat[0].item())}"
        raise ValueError("is_call must be True or False (1 or 0 as numbers); False means put"
                         + shown_value)
    return flags


def broadcast_shape(names: Sequence[str], operands: Sequence[Any]) -> tuple[int, ...]:
    """The shape the operands broadcast to, or ValueError naming the first
    that does not fit the ones before it (lazy arrays with chunks of unknown
    size are left to the ufunc)."""
    shape: tuple[int, ...] = ()
    for name, value in zip(names, operands):
        try:
            shape = np.broadcast_shapes(shape, value.shape)
        except ValueError:
            raise ValueError(f"{name} of shape {tuple(value.shape)} does not broadcast "
                             f"with the arguments before it (shape {shape})") from None
        except TypeError:
            pass
    return shape


def out_array(out: object, shape: tuple[int, ...]) -> NDArray[Any]:
    """`out=`: a NumPy array that holds a result of the given shape."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a NumPy array, not {type(out).__name__}")
    # NumPy's own rule for a ufunc's output, applied before any input type
    # (a pandas one included) has a say: float32 may take the result, an
    # integer array may not.
    if not np.can_cast(np.float64, out.dtype, casting="same_kind"):
        raise TypeError(f"out of dtype {out.dtype} cannot hold the result (float64)")
    try:
        fits = out.shape == np.broadcast_shapes(out.shape, shape)
    except ValueError:
        fits = False
    if not fits:
        raise ValueError(f"out of shape {out.shape} cannot hold the result of shape {shape}")
    return out


# -- quotes and parameters of a calibration ----------------------------------------

def broadcast_to_quotes(name: str, value: ArrayLike, shape: tuple[int, ...]) -> NDArray[Any]:
    """A read-only view of `value` in the quotes' shape."""
    try:
        return np.broadcast_to(value, shape)
    except ValueError:
        raise ValueError(f"{name} of shape {np.shape(value)} does not match the quotes' shape "
                         f"{shape}") from None


def quote_table(strikes: ArrayLike, expiries: ArrayLike, market: ArrayLike
                ) -> tuple[Array, Array, Array]:
    """Strikes, expiries (one per quote) and quotes of a surface, all of the
    strikes' shape: flat, or one row per expiry."""
    K = positive_array("strikes", strikes, normal=True)
    T = positive_array("expiries", expiries, normal=True)
    if K.ndim == 2 and T.ndim == 1 and T.shape[0] == K.shape[0]:
        T = T[:, None]  # one expiry per row of strikes
    T = np.array(broadcast_to_quotes("expiries", T, K.shape))
    quotes = finite_array("market", market)
    if quotes.shape != K.shape:
        raise ValueError(f"market of shape {quotes.shape} does not match strikes of shape "
                         f"{K.shape}")
    if np.any(quotes <= 0.0):
        raise ValueError("market must be positive (volatilities or prices)")
    if K.size == 0:
        raise ValueError("strikes must hold at least one quote")
    return K, T, quotes


def quote_weights(weights: ArrayLike | None, shape: tuple[int, ...]) -> Array:
    """Non-negative weights, not all zero, in the quotes' shape (None: ones)."""
    if weights is None:
        return np.ones(shape)
    w = broadcast_to_quotes("weights", finite_array("weights", weights), shape)
    if np.any(w < 0.0) or not np.any(w > 0.0):
        raise ValueError("weights must be non-negative and not all zero")
    return np.asarray(w, dtype=np.float64)


def parameter_bounds(name: str, bounds: Iterable[ArrayLike] | None,
                     default: tuple[tuple[float, ...], tuple[float, ...]], *,
                     finite: bool = False) -> tuple[Array, Array]:
    """(lower, upper), one value per parameter each, lower < upper, and
    finite when `finite` (where starts are placed inside the box)."""
    if bounds is None:
        return np.array(default[0], dtype=float), np.array(default[1], dtype=float)
    try:
        lower, upper = (float_array(name, b) for b in bounds)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a pair (lower, upper) of sequences") from None
    n = len(default[0])
    if lower.shape != (n,) or upper.shape != (n,) or np.any(np.isnan(lower)) \
            or np.any(np.isnan(upper)) or np.any(lower >= upper):
        raise ValueError(f"{name} must be a pair (lower, upper) of {n} values with lower < upper")
    if finite and not (np.all(np.isfinite(lower)) and np.all(np.isfinite(upper))):
        raise ValueError(f"{name} must be finite: the starting points are placed inside them")
    return lower, upper


def initial_point(initial: object, names: Sequence[str], lower: Array, upper: Array) -> Array:
    """Starting parameters, in the order of `names` (or a dict by name),
    within the bounds."""
    if isinstance(initial, dict):
        try:
            initial = [initial[k] for k in names]
        except KeyError as missing:
            raise ValueError(f"initial lacks {missing}") from None
    x0 = finite_array("initial", initial)
    if x0.shape != (len(names),):
        raise ValueError(f"initial must hold the {len(names)} values {', '.join(names)}")
    if np.any(x0 < lower) or np.any(x0 > upper):
        raise ValueError("initial must lie within the bounds")
    return x0


# -- panels of series ---------------------------------------------------------


class NanHandling(NamedTuple):
    """What a nan_policy asks for: whether non-finite input is refused before
    any work, and what the compiled loops do with the non-finite values."""
    refuse: bool
    policy: _ext.NanPolicy


NAN_POLICIES: dict[str | None, NanHandling] = {
    "propagate": NanHandling(False, _ext.NanPolicy.PROPAGATE),
    # checked on the whole input first, so the loops meet finite values only
    "raise": NanHandling(True, _ext.NanPolicy.PROPAGATE),
    "omit": NanHandling(False, _ext.NanPolicy.OMIT),
}


def series_columns(name: str, y: ArrayLike, nan: NanHandling
                   ) -> tuple[NDArray[np.float64], bool, Any]:
    """(the series of `y` as rows of a 2-d array, whether y was a panel, a
    DataFrame's column labels or None): y is one series (n,) or a panel
    (n, m) whose rows are observations."""
    pandas = loaded_pandas()
    labels = y.columns if pandas is not None and isinstance(y, pandas.DataFrame) else None
    array = series(name, y)
    if array.ndim > 2:
        raise ValueError(f"{name} must have shape (n,) or (n, m) (rows are observations); "
                         f"got shape {array.shape}")
    rows = array[None, :] if array.ndim == 1 else array.T
    if nan.refuse:
        refuse_non_finite(name, rows)
    return rows, array.ndim == 2, labels


def per_series(values: NDArray[Any], panel: bool, labels: Any) -> Any:
    """A value per series: a Python number for one series, the array for a
    panel, a pandas Series over a DataFrame's column labels."""
    if not panel:  # one NumPy call straight to the Python number
        return values.item(0) if isinstance(values, np.ndarray) else values[0]
    pandas = loaded_pandas()
    if labels is not None and pandas is not None:
        return pandas.Series(values, index=labels)
    return values


def counts_with_gaps(values: NDArray[np.int64], missing: NDArray[np.bool_]) -> NDArray[Any]:
    """Lag or observation counts, as floats with NaN where `missing` when a
    series has no count (no lag was chosen, no observation was tested), as
    pandas holds whole numbers with gaps; int64 when every series has one."""
    if not missing.any():
        return values
    counts = values.astype(np.float64)
    counts[missing] = np.nan
    return counts
