"""The ADF t statistic by NumPy least squares."""
import math

import numpy as np


def numpy_t_statistic(y, max_lag, lag, regression):
    """t statistic of the lagged level at `lag`, by NumPy least squares on the
    common sample of max_lag."""
    d = np.diff(y)
    s = np.arange(max_lag, len(y) - 1)
    columns = []
    if regression in ("c", "ct"):
        columns.append(np.ones(s.size))
    if regression == "ct":
        columns.append(s + 1.0)
    q = len(columns)
    columns.append(y[s])
    columns += [d[s - j] for j in range(1, lag + 1)]
    X = np.column_stack(columns)
    beta, ssr, rank, _ = np.linalg.lstsq(X, d[s], rcond=None)
    assert rank == X.shape[1]
    sigma2 = ssr[0] / (X.shape[0] - X.shape[1])
    return beta[q] / math.sqrt(sigma2 * np.linalg.inv(X.T @ X)[q, q])
