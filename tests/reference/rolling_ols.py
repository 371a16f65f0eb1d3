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
            out["r2"][i] = 1.0 - sse / sst if sst > 0 else 1.0
            tol["yhat"][i] = rel * scale * (1.0 + abs(x1[i]) + abs(x2[i]))
            tol["r2"][i] = rel * max(1.0, yy @ yy / sst)  # SSE comes from sum(y*y)
    return out, tol


def reference_rows(finite, n, window):
    """Per window end i: the row whose values every sum of the window is taken
    relative to. Windows ending at first + span*t .. first + span*t + span - 1
    (span the largest power of two <= min(window, 32)) look for the last usable
    row at or before their anchor, first + span*t, within the window; failing
    that, the first usable row after it."""
    span = 1
    while span < 32 and 2 * span <= window:
        span *= 2
    first = window - 1
    refs = {}
    for i in range(max(first, 0), n):
        anchor = first + (i - first) // span * span
        before = [k for k in range(anchor, i - window, -1) if finite[k]]
        after = [k for k in range(anchor + 1, i + 1) if finite[k]]
        refs[i] = (before + after + [None])[0]
    return refs


def fit_by_hand(y, x1, x2, window, min_obs, ridge):
    """The regression's exact arithmetic in Python floats (IEEE doubles, no fused
    operations): sums of deviations from the reference row in ascending row
    order, centred, the intercept eliminated (its penalty acting on the slopes
    through the means), the 2x2 adjugate solve in its exact grouping.
    Bit-for-bit what the module must return."""
    n = len(y)
    out = {k: [math.nan] * n for k in KEYS}
    finite = [math.isfinite(a) and math.isfinite(b) and math.isfinite(c)
              for a, b, c in zip(y, x1, x2)]
    lam = ridge if ridge > 0 else 0.0
    for i, ref in reference_rows(finite, n, window).items():
        if ref is None:
            continue
        r0, r1, r2 = float(y[ref]), float(x1[ref]), float(x2[ref])
        j, E = 0, 0.0
        Sx1 = Sx2 = Sx1x1 = Sx1x2 = Sx2x2 = Sy = Sx1y = Sx2y = Syy = 0.0
        for k in range(i - window + 1, i + 1):
            if not finite[k]:
                continue
            a, b, c = float(x1[k]) - r1, float(x2[k]) - r2, float(y[k]) - r0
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
        per_row = 1.0 / E
        m1, m2, mv = Sx1 * per_row, Sx2 * per_row, Sy * per_row
        B12 = Sx1x2 - Sx1 * m2
        B11 = Sx1x1 - Sx1 * m1
        B22 = Sx2x2 - Sx2 * m2
        c1, c2 = Sx1y - Sx1 * mv, Sx2y - Sx2 * mv
        if lam:
            B11, B22 = B11 + lam, B22 + lam
        det2 = B11 * B22 - B12 * B12
        n1, n2 = B22 * c1 - B12 * c2, B11 * c2 - B12 * c1
        if lam:
            X1, X2, Ym = r1 + m1, r2 + m2, r0 + mv
            kappa = (E * lam) / (E + lam)
            p1, p2 = B22 * X1 - B12 * X2, B11 * X2 - B12 * X1
            w = X2 * c1 - X1 * c2
            det2 = det2 + kappa * (p1 * X1 + p2 * X2)
            n1 = n1 + kappa * (Ym * p1 + X2 * w)
            n2 = n2 + kappa * (Ym * p2 - X1 * w)
            det = (E + lam) * det2
        else:
            det = E * det2
        if abs(det) < 1e-12:
            continue
        inv = 1.0 / det2
        b1, b2 = n1 * inv, n2 * inv
        centre = (mv - m1 * b1) - m2 * b2
        a = ((r0 - r1 * b1) - r2 * b2) + centre
        shrinkage = a * (lam / (E + lam)) if lam else 0.0
        a = a - shrinkage
        out["alpha"][i], out["beta_B"][i], out["beta_Index"][i] = a, b1, b2
        if finite[i]:
            u1, u2 = float(x1[i]) - r1, float(x2[i]) - r2
            out["yhat"][i] = ((u1 * b1 + centre) + u2 * b2) + r0 - shrinkage
            sst = Syy - (E * mv) * mv
            bc = b1 * c1 + b2 * c2
            if lam:
                bBb = ((b1 * B11) * b1 + ((b1 * B12) * b2) * 2.0) + (b2 * B22) * b2
                sse = ((sst - bc * 2.0) + bBb) + ((lam * a) * a) * ((E + lam) / E)
            else:
                sse = sst - bc
            out["r2"][i] = 1.0 - sse / sst if sst > (j * 2.0**-52) * Syy else 1.0
    return out
