"""Faults already reported and being fixed, which a fuzz run skips for now so
that the short run of the test suite stays green. Remove an entry when its
fix lands: the run then checks that the fault is gone.
"""
from __future__ import annotations

import warnings
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import numpy as np

if TYPE_CHECKING:
    from .calls import Call


#: (function, test on the call, the fault it stands for). Empty: every fault
#: reported so far is fixed. An entry reads, for instance,
#: ("heston_price", lambda call: call.args[2] < 1e-6, "heston_price: a tiny expiry hangs").
KNOWN: list[tuple[str, Callable[[Call], bool], str]] = []


def known(call: Call) -> str:
    """The fault a call would run into, or "" (a test that fails is "")."""
    for name, applies, fault in KNOWN:
        if call.name == name:
            try:
                with np.errstate(all="ignore"), warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    if applies(call):
                        return fault
            except Exception:
                pass
    return ""


def argument(call: Call, position: int, keyword: str, default: Any) -> Any:
    """An argument as the function sees it, passed by position or keyword."""
    if len(call.args) > position:
        return call.args[position]
    return call.kwargs.get(keyword, default)
