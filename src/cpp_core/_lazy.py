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


def is_dask(value: object) -> bool:
    """Whether `value` is a dask collection (never imports dask: a dask
    object can only exist once dask is imported)."""
    dask = sys.modules.get("dask")
    return dask is not None and bool(dask.is_dask_collection(value))


def dask_series_array(name: str, value: Any) -> Any:
    """A dask array of `value`: a dask array as it is, a dask DataFrame as
    its values (one column a series; the partitions' lengths are computed,
    a small job, so the rows can be regrouped)."""
    import dask.array as da

    if isinstance(value, da.Array):
        return value
    to_array = getattr(value, "to_dask_array", None)
    if to_array is None:
        raise TypeError(f"{name} must be a dask array or DataFrame; got {type(value).__name__}")
    return to_array(lengths=True)


def leaves_of(result_type: type, levels: Sequence[str]) -> list[tuple[str, str | None]]:
    """The packed leaves of a result type: its fields in order, a dict field
    (the critical values) one leaf per level."""
    leaves: list[tuple[str, str | None]] = []
    for field in dataclasses.fields(result_type):
        if field.name == "critical_values":
            leaves += [(field.name, level) for level in levels]
        else:
            leaves.append((field.name, None))
    return leaves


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


def unpacked(result_type: type[Result], leaves: Leaves, stacked: Any) -> Result:
    """A result of `result_type` whose fields are the lazy columns of `stacked`."""
    fields: dict[str, Any] = {}
    for j, (name, key) in enumerate(leaves):
        column = stacked[..., j]
        if key is None:
            fields[name] = column
        else:
            fields.setdefault(name, {})[key] = column
    return result_type(**fields)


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


def lazy_panel(function: Callable[..., Any], y: Any, axis: int, options: dict[str, Any],
               result_type: type[Result], levels: Sequence[str]) -> Result:
    """`function(y, axis=axis, **options)` of a dask `y`, lazily: one task per
    block of series, the time axis in one chunk."""
    import dask.array as da

    y = dask_series_array("y", y)
    if y.ndim == 0:
        raise ValueError("y must hold at least one series")
    ax = axis if axis >= 0 else axis + y.ndim
    if not 0 <= ax < y.ndim:
        raise ValueError(f"axis {axis} is out of range for y of {y.ndim} dimensions")
    check_block_fits("y", y.shape[ax])
    # the eager call on one series of the same length checks every option now
    with warnings.catch_warnings():  # the probe's own statistic is of no interest
        warnings.simplefilter("ignore")
        function(np.cumsum(np.random.default_rng(0).standard_normal(y.shape[ax])), **options)
    leaves = leaves_of(result_type, levels)
    if y.ndim == 1:
        stacked = da.map_blocks(
            functools.partial(_packed_series, function, options, leaves),
            y.rechunk(-1), drop_axis=0, new_axis=0, chunks=((len(leaves),),),
            meta=np.empty((0,)))
        return unpacked(result_type, leaves, stacked)
    blocks = y.rechunk({ax: -1, **{i: "auto" for i in range(y.ndim) if i != ax}})
    chunks = tuple(c for i, c in enumerate(blocks.chunks) if i != ax) + ((len(leaves),),)
    stacked = da.map_blocks(
        functools.partial(_packed_panel, function, ax, options, leaves), blocks,
        drop_axis=ax, new_axis=blocks.ndim - 1, chunks=chunks,
        meta=np.empty((0,) * blocks.ndim))
    return unpacked(result_type, leaves, stacked)


def _packed_series(function: Callable[..., Any], options: dict[str, Any], leaves: Leaves,
                   block: Packed) -> Packed:
    return packed(function(block, **options), leaves)


def _packed_panel(function: Callable[..., Any], axis: int, options: dict[str, Any],
                  leaves: Leaves, block: Packed) -> Packed:
    return packed(function(block, axis=axis, **options), leaves)


def lazy_pairs(function: Callable[..., Any], Y: Any, pairs: Any, options: dict[str, Any],
               result_type: type[Result], levels: Sequence[str]) -> Result:
    """`function(Y, pairs, **options)` with a dask `Y` or `pairs`, lazily: one
    task per chunk of pairs, each reading `Y` whole (one block)."""
    import dask.array as da

    panel = dask_series_array("Y", Y) if is_dask(Y) else da.from_array(np.asarray(Y))
    panel = panel.rechunk(-1)  # one block: sent to each worker once, read by every task
    index = dask_series_array("pairs", pairs) if is_dask(pairs) else da.from_array(
        np.asarray(pairs))
    if index.ndim != 2 or index.shape[1] != 2:
        raise ValueError(f"pairs must have shape (p, 2); got shape {index.shape}")
    index = index.rechunk({1: -1})
    # the eager call on two series of the same length checks every option now
    axis = options.get("axis", -1)
    length = panel.shape[axis]
    probe = np.cumsum(np.random.default_rng(0).standard_normal((2, length)), axis=1)
    function(probe if axis in (-1, 1) else probe.T, np.array([[0, 1]]), **options)
    leaves = leaves_of(result_type, levels)
    stacked = da.blockwise(
        functools.partial(_packed_pairs, function, options, leaves), "pf",
        index, "pq", panel, "tm", new_axes={"f": len(leaves)}, concatenate=True,
        meta=np.empty((0, 0)))
    return unpacked(result_type, leaves, stacked)


def _packed_pairs(function: Callable[..., Any], options: dict[str, Any], leaves: Leaves,
                  pairs: NDArray[Any], Y: Packed) -> Packed:
    if len(pairs) == 0:
        return np.empty((0, len(leaves)))
    return packed(function(Y, pairs, **options), leaves)


def lazy_call(function: Callable[..., Any], args: Sequence[Any], options: dict[str, Any],
              result_type: type[Result], levels: Sequence[str]) -> Result:
    """`function(*args, **options)` with dask arrays among `args`, as one
    lazy task (a single test: nothing to split)."""
    import dask.array as da
    from dask.delayed import delayed

    leaves = leaves_of(result_type, levels)
    task = delayed(_packed_call)(function, options, leaves, *args)
    stacked = da.from_delayed(task, shape=(len(leaves),), dtype=np.float64)
    return unpacked(result_type, leaves, stacked)


def _packed_call(function: Callable[..., Any], options: dict[str, Any], leaves: Leaves,
                 *args: Any) -> Packed:
    return packed(function(*args, **options), leaves)
