"""SABR fits of many smiles, a few smiles per least-squares problem.

Smiles are fitted a few at a time as one least-squares problem each: the
Jacobian is block-diagonal (a smile's residuals move with its own three
parameters only), so the minimum is every smile's own, while the optimiser's
per-iteration cost in Python is paid once per group rather than once per
smile. The optimiser factors the dense Jacobian at every iteration, at a cost
growing with the cube of the group's size, hence groups of a few smiles
rather than one problem for all.
"""
from __future__ import annotations

from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

from . import _ext
from ._least_squares import least_squares
from ._validation import Array

#: Smiles per least-squares problem.
SABR_GROUP = 5


class SmileFits(NamedTuple):
    """Per smile: (alpha, rho, nu) in rows, (iterations, evaluations) in
    rows, and the verdict and message of the smile's group."""
    x: Array
    counts: NDArray[np.int_]
    success: NDArray[np.bool_]
    message: NDArray[np.object_]


def sabr_fit(F1: Array, T1: Array, K2: Array, V2: Array, scales: Array, starts: Array,
             beta: float, lower: Array, upper: Array, max_evaluations: int) -> SmileFits:
    """Least squares of each smile (row) of `V2`, forward `F1` and expiry
    `T1` per smile, from its row of `starts`; C-contiguous arrays."""
    m, n = V2.shape
    x = np.empty((m, 3))
    counts = np.empty((m, 2), dtype=int)
    success = np.empty(m, dtype=bool)
    message = np.empty(m, dtype=object)
    for first in range(0, m, SABR_GROUP):
        group = slice(first, min(first + SABR_GROUP, m))
        size = group.stop - first
        quote = np.arange(size * n)[:, None]
        column = 3 * np.repeat(np.arange(size), n)[:, None] + np.arange(3)

        def residuals_and_jacobian(p: Array, jacobian: bool, group: slice = group,
                                   size: int = size, quote: NDArray[np.int_] = quote,
                                   column: NDArray[np.int_] = column) -> tuple[Array, Array]:
            r, rows = _ext.sabr_vol_residuals(F1[group], T1[group], K2[group], V2[group],
                                              scales[group], p.reshape(size, 3), beta)
            jac = np.zeros((size * n, 3 * size))
            jac[quote, column] = rows.reshape(size * n, 3)
            return r.ravel(), jac

        fit = least_squares(residuals_and_jacobian, starts[group].ravel(),
                            np.tile(lower, size), np.tile(upper, size), max_evaluations)
        x[group] = fit.x.reshape(size, 3)
        counts[group] = fit.njev, fit.nfev
        success[group], message[group] = fit.success, fit.message
    return SmileFits(x, counts, success, message)
