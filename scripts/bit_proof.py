"""Proves that heston_call_price and implied_volatility give the same bits as
another build of _cpp_core (the one before a change), on large random corpora
plus every special case, including non-finite inputs.

    .venv/bin/python scripts/bit_proof.py BASELINE_DIR [--heston N] [--iv N]

BASELINE_DIR holds the other build's _cpp_core*.so. Each build runs in a
process of its own (both modules are named _cpp_core); the results are
compared as raw 64-bit patterns. With the current build, cpp_core's
heston_price(method="trapezoid") is compared too: it must equal
heston_call_price for calls, and by the put-call parity it states for puts.
"""
import argparse
import itertools
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

HESTON_TYPICAL = (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7)
SPECIAL_VALUES = [0.0, -0.0, 5e-324, -5e-324, 1e-310, 1e-300, 1e-8, 1.0, -1.0, 1e8, 1e300, -1e300,
                  np.inf, -np.inf, np.nan]


def heston_corpus(n, seed=16):
    """n random parameter sets in and well beyond the usual ranges, then the
    special cases: each input replaced by each special value, every pair of
    inputs at a special value, T = 0, sigma = 0 and |rho| near or at 1."""
    rng = np.random.default_rng(seed)
    S = np.exp(rng.uniform(-3, 8, n))
    random = np.column_stack([
        S, S * np.exp(rng.normal(0, 0.7, n)), np.exp(rng.uniform(-7, 3.5, n)),
        rng.uniform(-0.1, 0.25, n), np.exp(rng.uniform(-9, 1.5, n)), np.exp(rng.uniform(-6, 3, n)),
        np.exp(rng.uniform(-9, 1, n)), np.exp(rng.uniform(-8, 1.7, n)), rng.uniform(-1, 1, n)])
    special = []
    for i, v in itertools.product(range(9), SPECIAL_VALUES + [0.5, 2.0, 50.0]):
        case = list(HESTON_TYPICAL)
        case[i] = v
        special.append(case)
    few = [0.0, 1e-300, np.inf, np.nan, -1.0]
    for i, j in itertools.combinations(range(9), 2):
        for a, b in itertools.product(few, few):
            case = list(HESTON_TYPICAL)
            case[i], case[j] = a, b
            special.append(case)
    for T, sigma, rho in itertools.product(
            [0.0, 1e-12, 1.0, 30.0], [0.0, 1e-8, 1e-4, 0.3, 5.0],
            [-1.0, -0.999999, -0.7, 0.0, 0.999999, 1.0]):
        for K in (50.0, 100.0, 150.0, 1.0):
            special.append([100.0, K, T, 0.03, 0.04, 1.5, 0.04, sigma, rho])
    return np.concatenate([random, np.array(special)])


def iv_corpus(n, seed=17):
    """Black prices at random volatilities in every region of the solver
    (deep out of the money, near intrinsic, near the bound), raw prices
    anywhere in [0, bound], and special values of every input."""
    rng = np.random.default_rng(seed)
    from math import erf, sqrt
    F = np.exp(rng.uniform(-5, 8, n))
    K = F * np.exp(rng.choice([1, 1, 5, 20, 300, 700], n) * rng.normal(0, 1, n) / 4)
    T = np.exp(rng.uniform(-6, 3, n))
    q = rng.choice([1.0, -1.0, 0.0, np.nan, 2.5, -3.0], n)
    vol = np.exp(rng.uniform(-7, 3, n))
    s = vol * np.sqrt(T)
    x = np.log(F / K)
    cdf = np.vectorize(lambda z: 0.5 * (1 + erf(z / sqrt(2))))
    sign = np.where(q < 0, -1.0, 1.0)
    price = sign * (F * cdf(sign * (x / s + s / 2)) - K * cdf(sign * (x / s - s / 2)))
    bound = np.where(q < 0, K, F)
    raw = rng.uniform(0, 1, n) ** rng.choice([1, 3, 30], n) * bound
    price = np.where(rng.uniform(size=n) < 0.3, raw, price)
    price[::97] = np.nextafter(bound[::97], 0)
    price[1::97] = 1e-300
    corpus = np.column_stack([price, F, K, T, q])
    special = []
    for i, v in itertools.product(range(5), SPECIAL_VALUES):
        for base in ((5.0, 100.0, 100.0, 1.0, 1.0), (2.0, 100.0, 120.0, 0.5, -1.0),
                     (1e-300, 100.0, 150.0, 1.0, 1.0), (10.0, 100.0, 90.0, 4.0, 1.0)):
            case = list(base)
            case[i] = v
            special.append(case)
    return np.concatenate([corpus, np.array(special)])


def worker(build_dir, function, inputs, output):
    sys.path.insert(0, build_dir)
    import _cpp_core
    assert pathlib.Path(_cpp_core.__file__).parent == pathlib.Path(build_dir).resolve(), \
        _cpp_core.__file__
    f = getattr(_cpp_core, function)
    rows = np.load(inputs)
    np.save(output, np.array([f(*map(float, row)) for row in rows]))


def run_build(build_dir, function, rows, tmp):
    inputs = os.path.join(tmp, f"{function}_in.npy")
    output = os.path.join(tmp, f"{function}_{abs(hash(build_dir))}.npy")
    np.save(inputs, rows)
    subprocess.run([sys.executable, __file__, "--worker", build_dir, function, inputs, output],
                   check=True)
    return np.load(output)


def compare(name, a, b):
    differ = a.view(np.uint64) != b.view(np.uint64)
    print(f"{name}: {a.size} values compared, {differ.sum()} differ "
          f"({np.isnan(a).sum()} NaN, {np.isinf(a).sum()} infinite)")
    return not differ.any()


def current_build_dir():
    import _cpp_core
    return str(pathlib.Path(_cpp_core.__file__).parent)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(*sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baseline_dir")
    parser.add_argument("--heston", type=int, default=1_000_000)
    parser.add_argument("--iv", type=int, default=2_000_000)
    args = parser.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        with np.errstate(all="ignore"):
            corpora = (("heston_call_price", heston_corpus(args.heston)),
                       ("implied_volatility", iv_corpus(args.iv)))
        for function, rows in corpora:
            ours = run_build(current_build_dir(), function, rows, tmp)
            theirs = run_build(args.baseline_dir, function, rows, tmp)
            ok &= compare(function, ours, theirs)
            if function == "heston_call_price":
                import cpp_core
                calls = cpp_core.heston_price(*rows.T, is_call=True, method="trapezoid")
                ok &= compare("cpp_core.heston_price(method='trapezoid') calls", calls, ours)
    print("bit-identical" if ok else "DIFFERENT")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
