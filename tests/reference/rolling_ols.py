"""Rolling least squares by NumPy, and in the module's exact arithmetic."""
import math

import numpy as np

KEYS = ["alpha", "beta_B", "beta_Index", "r2", "yhat"]


def least_squares(y, x1, x2, window, min_obs, ridge):
    """Per row: the fit on the usable rows of its window, and per element the
    error bound that the normal equations' conditioning allows."""
    n = len(y)
    usable = np.isfinite(y) & np.isfinite(x1) & np.isfinite(x2)
    out = {k: np.full(n, np.nan) for k in KEYS}
    tol = {k: np.full(n, np.nan) for k in KEYS}
    for i in range(max(window - 1, 0), n):
        rows = np.arange(i - window + 1, i + 1)
        rows = rows[usable[rows]]
        if len(rows) < max(min_obs, 3):
            continue
        X = np.column_stack([np.ones(len(rows)), x1[rows], x2[rows]])
        yy = y[rows]
        A = X.T @ X + max(ridge, 0.0) * np.eye(3)
        if ridge > 0:
            b = np.linalg.solve(A, X.T @ yy)
            sse = yy @ yy - b @ (X.T @ yy)  # the residual form the module reports
        else:
            b = np.linalg.lstsq(X, yy, rcond=None)[0]
            sse = np.sum((yy - X @ b) ** 2)
        sst = np.sum((yy - yy.mean()) ** 2)
        # About 1e-9 relative; normal equations lose some cond(A) ulps on top.
        rel = 1e-9 + 1e-14 * np.linalg.cond(A)
        scale = max(1.0, np.abs(b).max())
        out["alpha"][i], out["beta_B"][i], out["beta_Index"][i] = b
        for k in ("alpha", "beta_B", "beta_Index"):
            tol[k][i] = rel * scale
        if usable[i]:
            out["yhat"][i] = b[0] + b[1] * x1[i] + b[2] * x2[i]
            out["r2"][i] = 1.0 - sse / sst if sst > 1e-9 else 1.0
            tol["yhat"][i] = rel * scale * (1.0 + abs(x1[i]) + abs(x2[i]))
            tol["r2"][i] = rel * max(1.0, yy @ yy / sst)  # SSE comes from sum(y*y)
    return out, tol


def fit_by_hand(y, x1, x2, window, min_obs, ridge):
    """The regression's exact arithmetic in Python floats (IEEE doubles, no fused
    operations): row sums in ascending order, the adjugate solve in its exact
    grouping. Bit-for-bit what the module must return."""
    n = len(y)
    out = {k: [math.nan] * n for k in KEYS}
    finite = [math.isfinite(a) and math.isfinite(b) and math.isfinite(c)
              for a, b, c in zip(y, x1, x2)]
    for i in range(max(window - 1, 0), n):
        j, E = 0, 0.0
        Sx1 = Sx2 = Sx1x1 = Sx1x2 = Sx2x2 = Sy = Sx1y = Sx2y = Syy = 0.0
        for k in range(i - window + 1, i + 1):
            if not finite[k]:
                continue
            a, b, c = float(x1[k]), float(x2[k]), float(y[k])
            j += 1
            E += 1.0
            Sx1 += a
            Sx2 += b
            Sx1x1 += a * a
            Sx1x2 += a * b
            Sx2x2 += b * b
            Sy += c
            Sx1y += a * c
            Sx2y += b * c
            Syy += c * c
        if j < max(min_obs, 3):
            continue
        if ridge > 0:
            E += ridge
            Sx1x1 += ridge
            Sx2x2 += ridge
        c00 = Sx2x2 * Sx1x1 - Sx1x2 * Sx1x2
        t1, t2 = Sx2x2 * Sx1, Sx1x2 * Sx2
        c02 = Sx1x2 * Sx1 - Sx1x1 * Sx2
        det = (E * c00 - (t1 - t2) * Sx1) + c02 * Sx2
        if abs(det) < 1e-12:
            continue
        inv = 1.0 / det
        i01, i02, i12 = (t2 - t1) * inv, inv * c02, (Sx2 * Sx1 - Sx1x2 * E) * inv
        a = ((inv * c00) * Sy + i01 * Sx1y) + i02 * Sx2y
        b1 = (((Sx2x2 * E - Sx2 * Sx2) * inv) * Sx1y + i01 * Sy) + i12 * Sx2y
        b2 = ((Sx1x1 * E - Sx1 * Sx1) * inv) * Sx2y + (i02 * Sy + i12 * Sx1y)
        out["alpha"][i], out["beta_B"][i], out["beta_Index"][i] = a, b1, b2
        if finite[i]:
            out["yhat"][i] = (float(x1[i]) * b1 + a) + float(x2[i]) * b2
            sse = Syy - ((Sx1y * b1 + Sy * a) + Sx2y * b2)
            ybar = Sy / j
            sst = Syy - (j * ybar) * ybar
            out["r2"][i] = 1.0 - sse / sst if sst > 1e-9 else 1.0
    return out
