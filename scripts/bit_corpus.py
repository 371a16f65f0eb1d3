"""Every output of the six functions over a large fixed corpus, for checking
that a change keeps results bit for bit.

    python scripts/bit_corpus.py write OUT.npz     # run the corpus, save every result
    python scripts/bit_corpus.py compare A.npz B.npz

`write` runs whichever `_cpp_core` and `_cpp_core_internal` are first on the
path (set PYTHONPATH to check a saved build). The corpus is seeded: special
regions and non-finite inputs of each function, every option value including
the fallbacks, strided input, and, through the internal module, every vector
instruction set this processor runs, each stored under the same key whatever
the internal module calls its entry points. `compare` checks the two files
bit for bit (NaN payloads and signed zeros included), prints how many values
it compared and exits non-zero on the first file that differs.
"""
import math
import sys

import numpy as np

SEED = 20240612
INF, NAN = math.inf, math.nan
# Instruction sets by name, narrowest first.
LEVELS = ["baseline", "avx2", "avx512"]


def as_bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


class Corpus:
    def __init__(self):
        self.arrays = {}

    def add(self, key, values):
        assert key not in self.arrays, key
        self.arrays[key] = np.ascontiguousarray(np.asarray(values, dtype=np.float64))

    def add_dict(self, key, result):
        # The key order is part of the result.
        self.arrays[key + "/keys"] = np.array(list(result))
        for name, value in result.items():
            self.add(f"{key}/{name}", np.atleast_1d(np.asarray(value, dtype=np.float64)))


def scalar_special(rng):
    return [0.0, -0.0, 1.0, -1.0, 1e-300, 5e-324, 1e300, 1.7976931348623157e308, INF, -INF, NAN]


def special_rows(values, *variants):
    """Each argument position of each variant in turn set to each value."""
    return np.array([np.where(np.arange(len(row)) == pos, v, row)
                     for pos in range(len(variants[0])) for v in values for row in variants])


def scalar_cases(corpus, name, f, rows):
    args = np.concatenate(rows)
    corpus.add(f"{name}/args", args)
    corpus.add(f"{name}/result", np.array([f(*r) for r in args.tolist()]))


# --- implied_volatility --------------------------------------------------------

def implied_volatility_cases(core, corpus, rng):
    from scipy.special import ndtr  # any smooth price will do; only the inputs matter

    rows = []
    # Prices from Black's formula over wide ranges of moneyness and total
    # volatility: every region of the solver, deep in and out of the money.
    n = 60000
    x = -np.concatenate([np.abs(rng.standard_normal(n // 3)) * 2,
                         np.exp(rng.uniform(-30, 7, n // 3)),
                         rng.uniform(0, 800, n - 2 * (n // 3))])
    s = np.exp(rng.uniform(-12, 3, n))
    F = np.exp(rng.uniform(-5, 5, n))
    sign = rng.choice([-1.0, 1.0], n)
    K = F * np.exp(-x * sign)
    d1 = x / s + s / 2
    d2 = x / s - s / 2
    b = ndtr(d1) * np.exp(x / 2) - ndtr(d2) * np.exp(-x / 2)
    price = np.sqrt(F * K) * b
    q = rng.choice([-1.0, 1.0, 0.0], n)
    # In-the-money half: add the intrinsic value of the chosen kind.
    itm = rng.random(n) < 0.5
    put = q < 0
    K2 = np.where(itm, F * np.exp(x * sign), K)
    intrinsic = np.where(put, np.maximum(K2 - F, 0), np.maximum(F - K2, 0))
    price2 = np.where(itm, price + intrinsic, price)
    T = np.exp(rng.uniform(-6, 3, n))
    rows.append(np.column_stack([price2, F, K2, T, q]))
    # Prices as fractions of the bound, near 0 and near the bound.
    m = 20000
    F = np.exp(rng.uniform(-3, 3, m))
    K = F * np.exp(rng.standard_normal(m) * rng.choice([0.01, 0.3, 3, 30], m))
    frac = np.concatenate([rng.random(m // 4), 1 - np.exp(rng.uniform(-40, 0, m // 4)),
                           np.exp(rng.uniform(-700, 0, m // 4)), rng.random(m - 3 * (m // 4))])
    q = rng.choice([-1.0, 1.0], m)
    bound = np.where(q < 0, K, F)
    intrinsic = np.where(q < 0, np.maximum(K - F, 0), np.maximum(F - K, 0))
    price = intrinsic + frac * (bound - intrinsic)
    rows.append(np.column_stack([price, F, K, np.ones(m), q]))
    # At the money and the exact boundaries.
    F = np.exp(rng.uniform(-3, 3, 2000))
    rows.append(np.column_stack([F * rng.random(2000), F, F, rng.random(2000) + 0.01,
                                 rng.choice([-1.0, 1.0], 2000)]))
    # Non-finite and degenerate arguments in every position.
    rows.append(special_rows(scalar_special(rng), *[np.array([0.3, 1.0, 1.1, 0.5, q])
                                                    for q in (-1.0, 1.0, NAN)]))
    scalar_cases(corpus, "implied_volatility", core.implied_volatility, rows)


# --- sabr_implied_vol_hagan -------------------------------------------------------

def sabr_inputs(rng, n):
    """n random SABR inputs (F, K, T, alpha, beta, rho, nu) over wide ranges,
    with strikes at and near the money and correlations at their edges."""
    F = np.exp(rng.uniform(-5, 3, n))
    K = F * np.exp(rng.standard_normal(n) * rng.choice([0.0, 1e-9, 1e-4, 0.1, 1.0], n))
    T = np.exp(rng.uniform(-5, 3, n))
    alpha = np.exp(rng.uniform(-5, 1, n))
    beta = np.where(rng.random(n) < 0.3, rng.choice([0.0, 0.5, 1.0], n), rng.random(n))
    rho = rng.uniform(-1, 1, n)
    edge = rng.random(n) < 0.05
    rho[edge] = rng.choice([-1.0, 1.0, 0.0, -0.999999999], edge.sum())
    nu = np.exp(rng.uniform(-8, 2, n))
    return F, K, T, alpha, beta, rho, nu


def sabr_cases(core, corpus, rng):
    F, K, T, alpha, beta, rho, nu = sabr_inputs(rng, 40000)
    rows = [np.column_stack([F, K, T, alpha, beta, rho, nu])]
    rows.append(special_rows(scalar_special(rng) + [2.0, -2.0, 1.0000001],
                             np.array([1.0, 1.1, 1.0, 0.2, 0.5, -0.3, 0.4])))
    scalar_cases(corpus, "sabr", core.sabr_implied_vol_hagan, rows)


# --- heston_call_price -------------------------------------------------------------

def heston_cases(core, corpus, rng):
    n = 2500
    S = np.exp(rng.uniform(-1, 1, n)) * 100
    K = S * np.exp(rng.standard_normal(n) * 0.3)
    T = np.exp(rng.uniform(-4, 1.5, n))
    r = rng.uniform(-0.02, 0.1, n)
    v0 = np.exp(rng.uniform(-6, 0, n))
    kappa = np.exp(rng.uniform(-3, 2, n))
    theta = np.exp(rng.uniform(-6, 0, n))
    sigma = np.exp(rng.uniform(-5, 0.5, n))
    rho = rng.uniform(-0.99, 0.99, n)
    rows = [np.column_stack([S, K, T, r, v0, kappa, theta, sigma, rho])]
    rows.append(special_rows(scalar_special(rng),
                             np.array([100.0, 105.0, 1.0, 0.02, 0.04, 1.5, 0.05, 0.4, -0.6])))
    scalar_cases(corpus, "heston", core.heston_call_price, rows)


# --- series -------------------------------------------------------------------------

def series_family(rng, n):
    walk = np.cumsum(rng.standard_normal(n))
    yield "walk", walk
    yield "stationary", rng.standard_normal(n)
    yield "trend", 0.05 * np.arange(n) + rng.standard_normal(n)
    yield "scaled", walk * np.exp(rng.uniform(-30, 30))
    yield "offset", walk + 1e8
    yield "constant", np.full(n, 5.0)
    yield "zeros", np.zeros(n)
    with_nan = walk.copy()
    if n:
        with_nan[rng.integers(0, n, max(1, n // 20))] = NAN
    yield "nan", with_nan
    with_inf = walk.copy()
    if n:
        with_inf[rng.integers(0, n)] = rng.choice([INF, -INF])
    yield "inf", with_inf


def rolling_ols_inputs(rng):
    cases = []
    for n in (0, 1, 3, 7, 40, 300, 1500):
        x1 = np.cumsum(rng.standard_normal(n))
        x2 = rng.standard_normal(n) * 3 + 0.5 * x1
        y = 0.7 + 1.3 * x1 - 0.4 * x2 + rng.standard_normal(n)
        data = {"plain": (y, x1, x2)}
        if n:
            bad = [a.copy() for a in (y, x1, x2)]
            for a in bad:
                a[rng.integers(0, n, max(1, n // 15))] = rng.choice([NAN, INF, -INF])
            data["nonfinite"] = tuple(bad)
            data["collinear"] = (y, x1, 2.0 * x1)
            data["flat"] = (np.full(n, 5.0), x1, x2)
            data["large"] = (y * 1e150, x1 * 1e150, x2)
        for label, (yy, a, b) in data.items():
            shapes = ((-1, 3), (0, 0), (1, 1), (3, 1), (4, 3), (5, 9), (20, 3), (20, 15),
                      (97, 10), (n, 3), (n + 1, 3))
            for window, min_obs in dict.fromkeys(shapes):
                for ridge in (0.0, 1.0, -1.0, NAN, 1e-6):
                    if ridge not in (0.0,) and label not in ("plain", "collinear"):
                        continue
                    cases.append((f"n{n}/{label}/w{window}/m{min_obs}/r{ridge}",
                                  yy, a, b, window, min_obs, ridge))
    return cases


def rolling_ols_lane_caller(internal):
    """(lane names, call(lane, y, x1, x2, window, min_obs, ridge)) for either
    generation of the internal module."""
    if hasattr(internal, "rolling_ols_lanes_available"):
        names = [n for n in ("scalar", "portable", "avx2", "avx512")
                 if internal.rolling_ols_lanes_available(n)]
        return names, internal.rolling_ols_on
    names = ["scalar"] + [lv for lv in LEVELS if lv in internal.simd_levels()]
    return names, internal.rolling_ols_at


def add_at_every_level(corpus, name, case, levels, result, at, stored_as=None):
    """The result under "name/case", then the same call through the internal
    module at each level under "name@level/case" (the level as stored_as
    renames it, so that every generation of the module stores the same key)."""
    corpus.add_dict(f"{name}/{case}", result)
    for lv in levels:
        corpus.add_dict(f"{name}@{(stored_as or {}).get(lv, lv)}/{case}", at(lv))


def rolling_ols_cases(core, internal, corpus, rng):
    lanes, call = rolling_ols_lane_caller(internal)
    for key, y, x1, x2, window, min_obs, ridge in rolling_ols_inputs(rng):
        add_at_every_level(corpus, "rolling_ols", key, lanes,
                           core.rolling_ols(y, x1, x2, window, min_obs, ridge),
                           lambda lane: call(lane, y, x1, x2, window, min_obs, ridge),
                           stored_as={"portable": "baseline"})
    # Strided and negative-stride views.
    big = rng.standard_normal((3, 900))
    corpus.add_dict("rolling_ols/strided",
                    core.rolling_ols(big[0, ::3], big[1, ::-3], big[2, 1::3], 25, 5))


ADF_REGRESSIONS = ["c", "ct", "n", "nc", "C", "", b"ct", "ctt", "c "]
KPSS_REGRESSIONS = ["c", "ct", "n", "C", "", b"ct", "ct "]
NLAGS = ["auto", "legacy", "0", "1", "7", "8", "15", "16", "31", "33", "64", "-3", "abc", "",
         "99999999999", " 7", "7 lags", "1e3", "+5", "2147483647", "-2147483648", "None",
         "AUTO", b"12"]


def adf_caller(internal):
    if hasattr(internal, "simd_levels"):
        return [lv for lv in LEVELS if lv in internal.simd_levels()], internal.fast_adf_at
    return [], None


def kpss_caller(internal):
    if hasattr(internal, "fast_kpss_with_kernels"):
        levels = LEVELS[: internal.kpss_lag_kernel_level() + 1]
        return levels, lambda lv, y, reg, nl: internal.fast_kpss_with_kernels(
            y, reg, nl, LEVELS.index(lv))
    return ([lv for lv in LEVELS if lv in internal.simd_levels()],
            internal.fast_kpss_at)


def adf_cases(core, internal, corpus, rng):
    levels, at = adf_caller(internal)
    for n in (0, 1, 5, 6, 9, 30, 120, 700):
        for label, y in series_family(rng, n):
            for max_lag in (-3, -1, 0, 1, 2, 4, 12, 40):
                for reg in ADF_REGRESSIONS:
                    if label not in ("walk", "trend") and reg not in ("c", "ct", "n"):
                        continue
                    add_at_every_level(corpus, "fast_adf", f"n{n}/{label}/p{max_lag}/{reg!r}",
                                       levels, core.fast_adf(y, max_lag, reg),
                                       lambda lv: at(lv, y, max_lag, reg))
    # autolag is accepted and never consulted.
    y = np.cumsum(rng.standard_normal(200))
    for autolag in ("AIC", "BIC", "t-stat", "", "aic", b"AIC"):
        corpus.add_dict(f"fast_adf/autolag/{autolag!r}", core.fast_adf(y, 6, "c", autolag))
    big = np.cumsum(rng.standard_normal(1600))
    corpus.add_dict("fast_adf/strided", core.fast_adf(big[::-2], 9, "ct"))
    corpus.add_dict("fast_adf/int64", core.fast_adf(np.arange(50, dtype=np.int64) ** 2 % 17, 3))


def kpss_cases(core, internal, corpus, rng):
    levels, at = kpss_caller(internal)
    for n in (0, 1, 2, 10, 99, 100, 257, 1000):
        for label, y in series_family(rng, n):
            for reg in KPSS_REGRESSIONS:
                for nlags in NLAGS:
                    if label not in ("walk",) and nlags not in ("auto", "0", "7", "-3", "abc"):
                        continue
                    add_at_every_level(corpus, "fast_kpss", f"n{n}/{label}/{reg!r}/{nlags!r}",
                                       levels, core.fast_kpss(y, reg, nlags),
                                       lambda lv: at(lv, y, reg, nlags))
    big = np.cumsum(rng.standard_normal(6000))
    corpus.add_dict("fast_kpss/strided", core.fast_kpss(big[1::3], "ct", "40"))
    corpus.add_dict("fast_kpss/default", core.fast_kpss(big))


def write(path):
    np.seterr(all="ignore")  # the corpus makes infinities on purpose
    import _cpp_core as core
    import _cpp_core_internal as internal

    corpus = Corpus()
    for i, run in enumerate((implied_volatility_cases, sabr_cases, heston_cases)):
        run(core, corpus, np.random.default_rng([SEED, i]))
    for i, run in enumerate((rolling_ols_cases, adf_cases, kpss_cases)):
        run(core, internal, corpus, np.random.default_rng([SEED, 10 + i]))
    save(path, corpus.arrays)
    count = sum(a.size for a in corpus.arrays.values() if a.dtype == np.float64)
    print(f"{path}: {len(corpus.arrays)} arrays, {count} values, from {core.__file__}")


# One file of a few arrays: every float64 array end to end, and every key with
# its array's place in them; text arrays (the key orders of dictionaries)
# travel as text in the index.
def save(path, arrays):
    names, bounds, texts, chunks, at = [], [], [], [], 0
    for name, a in arrays.items():
        names.append(name)
        if a.dtype == np.float64:
            texts.append("")
            chunks.append(a.ravel())
            bounds.append((at, at + a.size))
            at += a.size
        else:
            texts.append("\x1f".join(map(str, a.tolist())))
            bounds.append((-1, -1))
    np.savez_compressed(path, names=np.array(names), bounds=np.array(bounds, dtype=np.int64),
                        texts=np.array(texts), values=np.concatenate(chunks))


def load(path):
    f = np.load(path)
    values, out = f["values"], {}
    for name, (start, end), text in zip(f["names"].tolist(), f["bounds"].tolist(),
                                        f["texts"].tolist()):
        out[name] = values[start:end] if start >= 0 else np.array(text.split("\x1f"))
    return out


def compare(path_a, path_b):
    a, b = load(path_a), load(path_b)
    keys_a, keys_b = set(a), set(b)

    def public(key):
        # A forced instruction set that one build cannot force is checked
        # against the other build's public result, which every level matches.
        head, _, rest = key.partition("/")
        return head.split("@")[0] + "/" + rest

    pairs = [(k, k) for k in sorted(keys_a & keys_b)]
    problems = []
    for only, other, files, name in ((keys_a - keys_b, keys_b, b, path_b),
                                     (keys_b - keys_a, keys_a, a, path_a)):
        for k in sorted(only):
            if "@" in k.partition("/")[0] and public(k) in other:
                pairs.append((k, public(k)) if files is b else (public(k), k))
            else:
                problems.append(f"not in {name}: {k}")
    compared = outputs = 0
    for ka, kb in pairs:
        k = ka if ka == kb else f"{ka} ~ {kb}"
        x, y = a[ka], b[kb]
        if x.dtype != np.float64 or y.dtype != np.float64:
            if x.shape != y.shape or not np.array_equal(x, y):
                problems.append(f"{k}: {x.tolist()} != {y.tolist()}")
            continue
        if x.shape != y.shape:
            problems.append(f"{k}: shape {x.shape} != {y.shape}")
            continue
        differ = np.flatnonzero(as_bits(x).ravel() != as_bits(y).ravel())
        if differ.size:
            i = differ[0]
            problems.append(f"{k}: {differ.size} values differ, first at {i}: "
                            f"{x.ravel()[i]!r} != {y.ravel()[i]!r}")
        compared += x.size
        if not k.endswith("/args"):
            outputs += x.size
    for p in problems[:40]:
        print(p)
    print(f"compared {compared} float64 values ({outputs} of them results, the rest "
          f"arguments) in {len(pairs)} arrays; {len(problems)} problems")
    return 1 if problems else 0


def command_line(write, usage):
    """`write OUT.npz` or `compare A.npz B.npz`, as both corpus scripts take them."""
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(usage)


if __name__ == "__main__":
    command_line(write, __doc__)
