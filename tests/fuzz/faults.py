"""Deliberate faults, in place of the package, for the tests of the runner
itself: a call table whose calls abort, hang, raise, warn, print or leak at
known indices, so that a test can check that each is caught and blamed on
the right call.

The seed picks the scenario: 0 mixes every fault among harmless calls,
1 leaks C heap on every call, 2 leaks Python objects, 3 is harmless only.
"""
from __future__ import annotations

import os
import signal
import time
import warnings
from collections.abc import Callable
from typing import Any

from .calls import Call

__all__ = ["ABORT", "DOCUMENTED_WARNINGS", "EXIT", "HANG", "SEGFAULT", "UNCLEAR", "generate", "known",
           "run", "warm_up"]

DOCUMENTED_WARNINGS: tuple[type[Warning], ...] = (UserWarning,)
_hoard: list[Any] = []


def fine(value: float) -> float:
    return value * 2.0


def clear(value: float) -> float:
    raise ValueError(f"value must be positive; got {value}")


def abort(value: float) -> None:
    os.abort()


def segfault(value: float) -> None:
    os.kill(os.getpid(), signal.SIGSEGV)


def hang(value: float) -> None:
    time.sleep(60.0)


def leave(value: float) -> None:
    raise SystemExit(3)


def index_error(value: float) -> None:
    [][1]


def lapack_noise(value: float) -> None:
    os.write(2, b"** On entry to DLASCL parameter number 4 had an illegal value\n")


def c_stdout(value: float) -> None:
    os.write(1, b"printed by C on stdout\n")  # must not be taken for an answer


def leaky_warning(value: float) -> None:
    warnings.warn("overflow encountered", RuntimeWarning, stacklevel=1)


def documented_warning(value: float) -> None:
    warnings.warn("a documented warning", UserWarning, stacklevel=1)


def hoard_heap(value: float) -> None:
    _hoard.append(bytearray(20_000))  # above pymalloc's sizes: from the C heap


def hoard_objects(value: float) -> None:
    _hoard.append([(value, i) for i in range(5)])


FUNCTIONS: dict[str, Callable[[float], Any]] = {f.__name__: f for f in (
    fine, clear, abort, segfault, hang, leave, index_error, lapack_noise, c_stdout, leaky_warning,
    documented_warning, hoard_heap, hoard_objects)}
# Where the faults sit among the calls of scenario 0.
ABORT, SEGFAULT, HANG, EXIT = 7, 23, 13, 31
UNCLEAR = {3: "index_error", 4: "lapack_noise", 5: "leaky_warning", 9: "c_stdout"}
_MIXED = {ABORT: "abort", SEGFAULT: "segfault", HANG: "hang", EXIT: "leave",
          10: "documented_warning", 11: "clear", **UNCLEAR}


def generate(seed: int, index: int) -> Call:
    if seed == 0:
        name = _MIXED.get(index, "fine")
    else:
        name = {1: "hoard_heap", 2: "hoard_objects"}.get(seed, "fine")
    return Call(name, (float(index),))


def known(call: Call) -> str:
    return ""


def function(call: Call) -> Callable[..., Any]:
    return FUNCTIONS[call.name]


def run(call: Call) -> Any:
    return FUNCTIONS[call.name](*call.args)


def warm_up() -> None:
    pass
