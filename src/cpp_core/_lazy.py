"""Dask inputs of the time-series tests: lazy results, one task per block.

A test of a panel is the same computation series by series, so a dask array
of series runs as one task per block of series: the time axis is gathered
into one chunk (a test needs each series whole), every block runs the eager
function on its NumPy block, and each field of the result is a dask array
cut from the blocks' packed results. Nothing is computed until the caller
asks; every value equals the eager call's bit for bit, since each series is
computed by the same code on the same numbers.

A screen of pairs runs as one task per chunk of pairs, each reading the
whole panel: the panel is one block, which a distributed cluster sends to a
worker once and keeps there for all the tasks that read it, so a worker
holds the panel and its own chunk of pairs and results, whatever the number
of pairs.
"""
from __future__ import annotations

import dataclasses
import functools
import sys
import warnings
from collections.abc import Callable, Sequence
from typing import Any, TypeVar

import numpy as np
from numpy.typing import NDArray

Result = TypeVar("Result")
Packed = NDArray[np.float64]

#: A lazy result's fields, in packing order: (field, key of a dict field).
Leaves = Sequence[tuple[str, str | None]]

#: Pairs per task of a lazy screen made from every ordered pair: a second
#: or two of work (100-200 us a pair), far above a task's cost to schedule.
PAIRS_PER_TASK = 10_000


def is_dask(value: object) -> bool:
    """Whether `value` is a dask collection (never imports dask: a dask
    object can only exist once dask is imported)."""
    dask = sys.modules.get("dask")
    return dask is not None and bool(dask.is_dask_collection(value))


def dask_series_array(name: str, value: Any) -> tuple[Any, bool]:
    """(a dask array of `value`, whether it came from a DataFrame): a dask
    array as it is, a dask DataFrame as its values, a column a series (the
    partitions' lengths are computed, a small job, so the rows can be
    regrouped)."""
    import dask.array as da

    if isinstance(value, da.Array):
        return value, False
    to_array = getattr(value, "to_dask_array", None)
    if to_array is None:
        raise TypeError(f"{name} must be a dask array or DataFrame; got {type(value).__name__}")
    return to_array(lengths=True), True


def leaves_of(example: Any, shape: tuple[int, ...]
              ) -> tuple[list[tuple[str, str | None]], dict[str, Any]]:
    """The packed leaves of a result like `example`, whose values per series
    have `shape` (its fields of that shape in order, a dict of them one leaf
    per key), and its other fields (the options it was computed with, absent
    parts), which every lazy result shares."""
    leaves: list[tuple[str, str | None]] = []
    constants: dict[str, Any] = {}
    for field in dataclasses.fields(example):
        value = getattr(example, field.name)
        if isinstance(value, dict) and all(np.shape(v) == shape for v in value.values()):
            leaves += [(field.name, key) for key in value]
        elif value is not None and not isinstance(value, (str, dict)) and np.shape(value) == shape:
            leaves.append((field.name, None))
        else:
            constants[field.name] = value
    return leaves, constants


def packed(result: Any, leaves: Leaves) -> Packed:
    """The leaves of an eager result stacked along a last axis, as float64
    (counts with NaN where the eager result has NaN)."""
    columns = []
    for name, key in leaves:
        value = getattr(result, name)
        if key is not None:
            value = value[key]
        columns.append(np.asarray(value, dtype=np.float64))
    return np.stack(columns, axis=-1)


def unpacked(result_type: type[Result], leaves: Leaves, constants: dict[str, Any],
             stacked: Any) -> Result:
    """A result of `result_type` whose fields are the lazy columns of
    `stacked`, and `constants`."""
    fields: dict[str, Any] = dict(constants)
    for j, (name, key) in enumerate(leaves):
        column = stacked[..., j]
        if key is None:
            fields[name] = column
        else:
            fields.setdefault(name, {})[key] = column
    return result_type(**fields)


def quietly(function: Callable[..., Result], *args: Any, **options: Any) -> Result:
    """An eager call on a probe, its warnings (about its own statistic) dropped."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return function(*args, **options)


def probe_walks(length: int, count: int) -> Packed:
    """`count` random walks of `length` points, a column each: a panel the
    eager call accepts whenever the real one could be."""
    walks: Packed = np.cumsum(np.random.default_rng(0).standard_normal((length, count)), axis=0)
    return walks


def check_block_fits(name: str, length: int, itemsize: int = 8) -> None:
    """Refuse a time axis whose one series would not fit one chunk of dask's
    configured size: each task needs whole series."""
    import dask
    from dask.utils import parse_bytes

    limit = parse_bytes(dask.config.get("array.chunk-size"))
    if length * itemsize > limit:
        raise ValueError(
            f"{name}: one series of {length} values ({length * itemsize / 2**20:.0f} MiB) does "
            f"not fit dask's array.chunk-size ({limit / 2**20:.0f} MiB), and a test needs each "
            "series in one chunk; raise it with dask.config.set({'array.chunk-size': ...})")


def lazy_panel(function: Callable[..., Result], y: Any, axis: int | None,
               options: dict[str, Any]) -> Result:
    """`function(y, axis=axis, **options)` of a dask `y`, lazily: one task per
    block of series, the time axis in one chunk. `axis` None: a function
    without one, whose time axis is the first of a (n,) or (n, m) `y`."""
    import dask.array as da

    y, frame = dask_series_array("y", y)
    takes_axis = axis is not None
    if frame or axis is None:
        axis = 0  # a DataFrame's columns are its series
    if y.ndim == 0 or (not takes_axis and y.ndim > 2):
        raise ValueError(f"y must have shape (n,) or (n, m) (rows are observations); "
                         f"got shape {y.shape}")
    ax = axis if axis >= 0 else axis + y.ndim
    if not 0 <= ax < y.ndim:
        raise ValueError(f"axis {axis} is out of range for y of {y.ndim} dimensions")
    check_block_fits("y", y.shape[ax])
    # the eager call on two series of the same length checks every option
    # now, and shows what the result holds per series
    probe = probe_walks(y.shape[ax], 2)
    example = (quietly(function, probe, axis=0, **options) if takes_axis
               else quietly(function, probe, **options))
    leaves, constants = leaves_of(example, (2,))
    result_type = type(example)
    if y.ndim == 1:
        stacked = da.map_blocks(
            functools.partial(_packed_call, function, options, leaves),
            y.rechunk(-1), drop_axis=0, new_axis=0, chunks=((len(leaves),),),
            meta=np.empty((0,)))
        return unpacked(result_type, leaves, constants, stacked)
    blocks = y.rechunk({ax: -1, **{i: "auto" for i in range(y.ndim) if i != ax}})
    chunks = tuple(c for i, c in enumerate(blocks.chunks) if i != ax) + ((len(leaves),),)
    block_options = dict(options, axis=ax) if takes_axis else options
    stacked = da.map_blocks(
        functools.partial(_packed_call, function, block_options, leaves), blocks,
        drop_axis=ax, new_axis=blocks.ndim - 1, chunks=chunks,
        meta=np.empty((0,) * blocks.ndim))
    return unpacked(result_type, leaves, constants, stacked)


def lazy_pairs(function: Callable[..., Result], Y: Any, pairs: Any, options: dict[str, Any],
               fdr: float | None, adjust: Callable[[Packed], Packed]) -> Result:
    """`function(Y, pairs, **options)` with a dask `Y` or `pairs`, lazily: one
    task per chunk of pairs, each reading `Y` whole (one block); with `fdr`
    the p-values adjusted by `adjust` over all pairs, lazily too."""
    import dask.array as da

    if is_dask(Y):
        panel, frame = dask_series_array("Y", Y)
    else:
        panel, frame = da.from_array(np.asarray(Y)), hasattr(Y, "columns")
    axis = 0 if frame else options.get("axis", 0)
    if panel.ndim != 2:
        raise ValueError(f"Y must be two-dimensional (n, m): m series; got shape {panel.shape}")
    panel = panel.rechunk(-1)  # one block: sent to each worker once, read by every task
    options = dict(options, axis=axis)
    length, count = panel.shape[axis], panel.shape[1 - axis]
    if pairs is None:
        first, second = np.nonzero(~np.eye(count, dtype=bool))
        index = da.from_array(np.stack([first, second], axis=1).astype(np.int64),
                              chunks=(PAIRS_PER_TASK, 2))
    elif is_dask(pairs):
        index, _ = dask_series_array("pairs", pairs)
    else:
        index = da.from_array(np.asarray(pairs), chunks=(PAIRS_PER_TASK, -1))
    if index.ndim != 2 or index.shape[1] != 2:
        raise ValueError(f"pairs must have shape (p, 2); got shape {index.shape}")
    index = index.rechunk({1: -1})
    # the eager call on two series of the same length checks every option now
    probe = probe_walks(length, 2)
    example = quietly(function, probe if axis == 0 else probe.T, np.array([[0, 1]]), **options)
    leaves, constants = leaves_of(example, (1,))
    stacked = da.blockwise(
        functools.partial(_packed_pairs, function, options, leaves), "pf",
        index, "pq", panel, "tm", new_axes={"f": len(leaves)}, concatenate=True,
        meta=np.empty((0, 0)))
    result = unpacked(type(example), leaves, constants, stacked)
    if fdr is None:
        return result
    adjusted = result.pvalue.rechunk(-1).map_blocks(adjust, meta=np.empty((0,)))  # type: ignore[attr-defined]
    return dataclasses.replace(result, pvalue_bh=adjusted,  # type: ignore[type-var]
                               reject=adjusted <= fdr)


def _packed_pairs(function: Callable[..., Any], options: dict[str, Any], leaves: Leaves,
                  pairs: NDArray[Any], Y: Packed) -> Packed:
    if len(pairs) == 0:
        return np.empty((0, len(leaves)))
    return packed(function(Y, pairs, **options), leaves)


def lazy_call(function: Callable[..., Result], args: Sequence[Any],
              options: dict[str, Any]) -> Result:
    """`function(*args, **options)` with dask arrays among `args`, as one
    lazy task (a single test: nothing to split); the result's form from the
    eager call on probe walks of the same shape."""
    import dask.array as da
    from dask.delayed import delayed

    axis = options.get("axis", 0)
    rng = np.random.default_rng(0)
    probes = [np.cumsum(rng.standard_normal(np.shape(a)), axis=axis if np.ndim(a) > 1 else 0)
              for a in args]
    example = quietly(function, *probes, **options)
    leaves, constants = leaves_of(example, ())
    task = delayed(_packed_call)(function, options, leaves, *args)
    stacked = da.from_delayed(task, shape=(len(leaves),), dtype=np.float64)
    return unpacked(type(example), leaves, constants, stacked)


def _packed_call(function: Callable[..., Any], options: dict[str, Any], leaves: Leaves,
                 *args: Any) -> Packed:
    return packed(function(*args, **options), leaves)
