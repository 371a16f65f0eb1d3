"""Black prices in mpmath, at the working precision of the caller."""
import mpmath as mp


def black(x, s):
    """b(x, s) = Phi(x/s + s/2) e^(x/2) - Phi(x/s - s/2) e^(-x/2), exactly enough."""
    x, s = mp.mpf(x), mp.mpf(s)
    return mp.ncdf(x / s + s / 2) * mp.exp(x / 2) - mp.ncdf(x / s - s / 2) * mp.exp(-x / 2)


def black_price(F, K, T, sigma, call):
    F, K, s = mp.mpf(F), mp.mpf(K), mp.mpf(sigma) * mp.sqrt(T)
    d1 = mp.log(F / K) / s + s / 2
    if call:
        return F * mp.ncdf(d1) - K * mp.ncdf(d1 - s)
    return K * mp.ncdf(s - d1) - F * mp.ncdf(-d1)
