"""The KPSS statistic re-derived in plain Python floats."""
import math


def kpss_in_order(y, regression, lags):
    """The KPSS statistic in plain Python floats, every sum taken in index
    order, so that it matches a correct implementation bit for bit."""
    y = [float(v) for v in y]
    n = len(y)
    if regression == "c":
        total = 0.0
        for v in y:
            total += v
        mean = total / n
        e = [v - mean for v in y]
    elif regression == "ct":
        st = sy = sty = stt = 0.0
        for i, v in enumerate(y):
            t = float(i + 1)
            st += t
            sy += v
            sty += t * v
            stt += t * t
        delta = n * stt - st * st
        if abs(delta) < 1e-9:
            delta = 1e-9
        beta = (n * sty - sy * st) / delta
        alpha = (sy - beta * st) / n
        e = [v - ((i + 1) * beta + alpha) for i, v in enumerate(y)]
    else:
        e = y
    partial = eta = 0.0
    for r in e:
        partial += r
        eta += partial * partial
    eta /= float(n * n)
    lam = 0.0
    for r in e:
        lam += r * r
    lam /= n
    # Lags from n on have no products: their terms are exactly +0.0 and leave
    # lam unchanged, but lags still sets the Bartlett weights.
    for k in range(1, min(lags, n - 1) + 1):
        gamma = 0.0
        for i in range(k, n):
            gamma += e[i - k] * e[i]
        gamma /= n
        w = 1.0 - k / (lags + 1.0)
        lam = lam + (w + w) * gamma
    return eta / lam


def auto_lags(n):
    return math.ceil(math.pow(n / 100.0, 0.25) * 12.0)
