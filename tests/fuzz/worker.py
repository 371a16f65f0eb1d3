"""The child process of a fuzz run: it rebuilds each call it is sent from
(seed, index), runs it, and answers with one JSON line per call.

The parent writes "start stop" lines on stdin; the child runs calls start to
stop - 1 in order and writes, after each, what happened, its resident memory
and where its stderr stood before and after the call. A crash ends the
stream; a hang stops it; the parent tells the two apart and blames the first
call without an answer.
"""
from __future__ import annotations

import argparse
import ctypes
import importlib
import inspect
import json
import os
import re
import sys
import time
import warnings
from collections.abc import Callable, Sequence
from typing import Any

# Exceptions a caller can act on: the argument was wrong, or memory ran out.
CLEAR_ERRORS = (ValueError, TypeError, MemoryError)
# Clear errors that still read as an accident of the implementation.
UNCLEAR_SUBCLASSES = ("LinAlgError",)
# A message longer than this is a dump, not an explanation.
MAX_MESSAGE = 300
PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_kb() -> int:
    with open("/proc/self/statm", "rb") as statm:
        return int(statm.read().split()[1]) * PAGE // 1024


class _MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
        "keepcost")]


_libc = ctypes.CDLL(None)
try:
    _mallinfo2 = _libc.mallinfo2
    _mallinfo2.restype = _MallocInfo
except AttributeError:  # not glibc 2.33 or later: resident memory only
    _mallinfo2 = None
# Hands the pages of freed memory back to the system, in every arena. Without
# it, the resident memory of a child that ran a large call keeps that call's
# peak, and the threads' arenas hold theirs, which looks like a leak.
_malloc_trim = getattr(_libc, "malloc_trim", None)


def malloc_kb() -> int:
    """Bytes the C heap holds for live allocations (every arena, and blocks
    mapped on their own), in kB: unlike resident memory, this does not move
    when the allocator keeps freed memory for later."""
    if _mallinfo2 is None:
        return 0
    info = _mallinfo2()
    return int(info.uordblks + info.hblkhd) // 1024


def memory() -> list[int]:
    """Resident kB, C heap kB and Python's allocated blocks."""
    if _malloc_trim is not None:
        _malloc_trim(0)
    return [resident_kb(), malloc_kb(), sys.getallocatedblocks()]


def judge(error: BaseException, names: Sequence[str]) -> str:
    """"" for an exception a caller can act on, else why it is unclear.
    `names` are the words that point a caller at the culprit: the function's
    parameters, and the series or pair of a panel."""
    kind = type(error).__name__
    if not isinstance(error, CLEAR_ERRORS) or kind in UNCLEAR_SUBCLASSES:
        return kind
    message = str(error)
    if "incompatible function arguments" in message:
        return "pybind11 signature dump"
    if len(message) > MAX_MESSAGE:
        return f"{len(message)}-character message"
    if isinstance(error, MemoryError) or not names:
        return ""
    if not re.search(r"\b(" + "|".join(map(re.escape, names)) + r")\b", message, re.IGNORECASE):
        return "names no argument"
    return ""


def culprits(function: Callable[..., Any]) -> list[str]:
    try:
        parameters = list(inspect.signature(function).parameters)
    except (TypeError, ValueError):
        return []
    if "out" in parameters:
        parameters.append("output")
    return parameters + ["series", "pair", "pairs", "quotes", "smile"] if parameters else []


def run_one(table: Any, seed: int, index: int, stderr_at: int) -> dict[str, Any]:
    record: dict[str, Any] = {"i": index}
    try:
        call = table.generate(seed, index)
    except Exception as error:  # a fault of the generator, not of the library
        record.update(f="?", o="generator", t=type(error).__name__, m=str(error)[:MAX_MESSAGE])
        return record
    record["f"] = call.name
    known = table.known(call)
    if known:
        record.update(o="known", m=known)
        return record
    started = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            table.run(call)
            record["o"] = "ok"
        except Exception as error:
            reason = judge(error, culprits(table.function(call)))
            record.update(o="unclear" if reason else "error", t=type(error).__name__,
                          m=str(error)[:MAX_MESSAGE], why=reason)
        except BaseException as error:  # SystemExit, KeyboardInterrupt, ... from a call
            record.update(o="fatal", t=type(error).__name__, m=str(error)[:MAX_MESSAGE])
    record["s"] = round(time.perf_counter() - started, 4)
    messages = getattr(table, "DOCUMENTED_MESSAGES", ())
    leaked = [f"{w.category.__name__}: {w.message}" for w in caught
              if not issubclass(w.category, table.DOCUMENTED_WARNINGS)
              and not str(w.message).startswith(messages)]
    if leaked:
        record["w"] = sorted(set(leaked))[:3]
    return record


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--table", required=True)
    parser.add_argument("--seed", type=int, required=True)
    options = parser.parse_args()
    table = importlib.import_module(options.table)
    table.warm_up()
    # The answers get a descriptor of their own; whatever a call prints, from
    # Python or from C, goes where its stderr goes and is reported from there.
    answer = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(2, 1)
    answer.write("ready\n")
    for line in sys.stdin:
        start, stop = map(int, line.split())
        for index in range(start, stop):
            stderr_at = os.lseek(2, 0, os.SEEK_END)
            record = run_one(table, options.seed, index, stderr_at)
            sys.stdout.flush()
            sys.stderr.flush()
            stderr_now = os.lseek(2, 0, os.SEEK_END)
            if stderr_now != stderr_at:
                record["e"] = [stderr_at, stderr_now]
            record["r"] = memory()
            answer.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
