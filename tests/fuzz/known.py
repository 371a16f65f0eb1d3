"""Faults already reported and being fixed, which a fuzz run skips for now so
that the short run of the test suite stays green. Remove an entry when its
fix lands: the run then checks that the fault is gone.
"""
from __future__ import annotations

import warnings
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import NDArray

if TYPE_CHECKING:
    from .calls import Call


def _floats(value: Any) -> NDArray[np.float64]:
    return np.asarray(value, dtype=np.float64)


def _log_moneyness_not_finite(spot: Any, strike: Any, expiry: Any, rate: Any) -> bool:
    with np.errstate(all="ignore"):
        forward = _floats(spot) * np.exp(_floats(rate) * _floats(expiry))
        return bool(np.any(~np.isfinite(np.log(forward / _floats(strike)))))


def _heston_huge_theta_tiny_expiry(call: Call) -> bool:
    """heston_price(method="accurate") with an absurd long-run variance and
    an expiry near zero (found by this harness): it never returns, e.g.
    heston_price(100, 100, 1e-16, 0, 0.08, 4, 1e300, 0.6, -0.58)."""
    if argument(call, 10, "method", "accurate") != "accurate":
        return False
    expiry, theta = _floats(call.args[2]), _floats(call.args[6])
    return bool(np.any((theta > 1e100) & (expiry < 1e-6)))


def _heston_fit_unbounded(call: Call) -> bool:
    """calibrate_heston with a rate that takes the forward to 0 or infinity
    (issue 26, 2, through the fit's pricer): seconds per call."""
    spot, rate, strikes, expiries = call.args[:4]
    return _log_moneyness_not_finite(spot, strikes, expiries, rate)


def _huge_starts(call: Call) -> bool:
    """n_starts far beyond any use (found by this harness): calibrate_heston
    sets out to run them all."""
    value = call.kwargs.get("n_starts", 1)
    return isinstance(value, (int, np.integer)) and int(value) > 1000


#: (function, test on the call, the fault it stands for)
KNOWN: list[tuple[str, Callable[[Call], bool], str]] = [
    ("heston_price", _heston_huge_theta_tiny_expiry,
     "heston_price accurate: theta > 1e100 with an expiry < 1e-6 hangs"),
    ("calibrate_heston", _heston_fit_unbounded, "calibrate_heston: ln(F/K) not finite runs away"),
    ("calibrate_heston", _huge_starts, "calibrate_heston: a huge n_starts hangs"),
]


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
