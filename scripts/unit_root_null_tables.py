"""Null distributions of the unit-root statistics without a published p-value surface.

Simulates, with cpp_core's own statistic functions (panels over the thread
pool, so the statistic simulated is the one reported), under the null of a
driftless Gaussian random walk y = cumsum(e), e ~ N(0, 1):

- phillips_perron(test_type="rho") with trend "n", "c" and "ct", default lags;
- dfgls(trend="ct", lags=0);
- zivot_andrews(trend "c", "t", "ct", lags=0, trim=0.15);

and writes their quantiles at PROBABILITIES as response surfaces in the
regression's observation count T (MacKinnon's method):

    quantile(p, T) = b0 + b1 / sqrt(T) + b2 / T + b3 / T^2,

fitted by least squares over the series lengths of TABLES, into
src/timeseries/unit_root_null_tables.h (then formatted by clang-format).
The term in 1 / sqrt(T) is fitted for Phillips-Perron only (b1 = 0 for the
others): its Bartlett bandwidth grows as T^(1/4), and without that term the
fit left residuals of up to 8 standard errors where it leaves 2 with it
(measured with this script at 40,000 draws, lengths 50 to 2,000).

Each statistic is first checked to be invariant to the scale of y and, with a
constant, to its start (so one random walk from zero stands for them all),
then simulated at every size. The script prints, per statistic, how far the
quantiles at T = 100 lie from those at the largest size in standard errors
(the measurement that decides between one large-T table and a surface in 1/T),
the fit's residuals in standard errors, and the published critical values
(Elliott, Rothenberg and Stock 1996, Table 1; Zivot and Andrews 1992, Tables
2-4) beside the simulated quantiles.

Run: nice -n 19 .venv/bin/python scripts/unit_root_null_tables.py
(about 20 CPU-minutes; --replications R for a quick look, --no-write to only print).
"""
from __future__ import annotations

import argparse
import math
import pathlib
import statistics
import time
from collections.abc import Callable
from typing import Any

import numpy as np

import cpp_core

SEED = 20261218
PROBABILITIES = (0.001, 0.005, 0.01, 0.025, 0.05, *(round(0.05 * i, 2) for i in range(2, 19)),
                 0.95, 0.975, 0.99, 0.995, 0.999)
REPLICATIONS = 100_000
BATCHES = 20  # the standard error of a quantile from the spread of 20 batch quantiles
CHUNK = 5_000  # series per panel call

Statistic = Callable[[np.ndarray], Any]  # a panel's result: .stat and .nobs per series


def pp_rho(trend: str) -> Statistic:
    return lambda Y: cpp_core.phillips_perron(Y, trend=trend, test_type="rho")


def dfgls_trend(Y: np.ndarray) -> Any:
    return cpp_core.dfgls(Y, lags=0, trend="ct")


def za(trend: str) -> Statistic:
    return lambda Y: cpp_core.zivot_andrews(Y, lags=0, trend=trend, trim=0.15)


# name in the header: statistic, invariant to the start, series lengths n,
# with the term in 1 / sqrt(T)
TABLES: dict[str, tuple[Statistic, bool, tuple[int, ...], bool]] = {
    "pp_rho_none": (pp_rho("n"), False, (25, 50, 100, 200, 400, 1000, 2000), True),
    "pp_rho_constant": (pp_rho("c"), True, (25, 50, 100, 200, 400, 1000, 2000), True),
    "pp_rho_trend": (pp_rho("ct"), True, (25, 50, 100, 200, 400, 1000, 2000), True),
    "dfgls_trend": (dfgls_trend, True, (25, 50, 100, 200, 400, 1000, 2000), False),
    "za_constant": (za("c"), True, (25, 50, 100, 200, 400, 1000), False),
    "za_trend": (za("t"), True, (25, 50, 100, 200, 400, 1000), False),
    "za_both": (za("ct"), True, (25, 50, 100, 200, 400, 1000), False),
}

# Published critical values (1 %, 5 %, 10 %) to compare with: ERS Table 1 by
# T (inf as 0) and Zivot-Andrews' asymptotic rows, as the library keeps them.
PUBLISHED = {
    "dfgls_trend": {50: (-3.77, -3.19, -2.89), 100: (-3.58, -3.03, -2.74),
                    200: (-3.46, -2.93, -2.64), 0: (-3.48, -2.89, -2.57)},
    "za_constant": {0: (-5.34, -4.80, -4.58)},
    "za_trend": {0: (-4.93, -4.42, -4.11)},
    "za_both": {0: (-5.57, -5.08, -4.82)},
}


def random_walks(rng: np.random.Generator, n: int, m: int) -> np.ndarray:
    return np.cumsum(rng.standard_normal((n, m)), axis=0)


def check_invariance(name: str, statistic: Statistic, start_invariant: bool) -> None:
    Y = random_walks(np.random.default_rng([SEED, 0]), 200, 50)
    base = np.asarray(statistic(Y).stat)
    moved = np.asarray(statistic((10.0 + 3.5 * Y) if start_invariant else 3.5 * Y).stat)
    if not np.allclose(base, moved, rtol=1e-8, atol=1e-10):
        raise SystemExit(f"{name}: not invariant; largest change {np.max(np.abs(base - moved))}")


def simulate(index: int, statistic: Statistic, n: int, replications: int
             ) -> tuple[int, np.ndarray, np.ndarray]:
    """T, the quantiles at PROBABILITIES and their standard errors."""
    rng = np.random.default_rng([SEED, index, n])  # independent of the other cells and order
    values, nobs = [], set()
    for start in range(0, replications, CHUNK):
        result = statistic(random_walks(rng, n, min(CHUNK, replications - start)))
        values.append(np.asarray(result.stat))
        nobs.update(np.asarray(result.nobs).astype(int).tolist())
    stats = np.concatenate(values)
    if len(nobs) != 1:
        raise SystemExit(f"the observation counts differ at n = {n}: {sorted(nobs)}")
    if not np.isfinite(stats).all():
        raise SystemExit(f"non-finite statistic at n = {n}")
    probabilities = np.array(PROBABILITIES)
    quantiles = np.quantile(stats, probabilities)
    batches = np.array([np.quantile(b, probabilities) for b in np.array_split(stats, BATCHES)])
    se = batches.std(axis=0, ddof=1) / math.sqrt(BATCHES)
    return nobs.pop(), quantiles, se


def fit_surface(T: np.ndarray, Q: np.ndarray, SE: np.ndarray, root: bool
                ) -> tuple[np.ndarray, np.ndarray]:
    """b0 .. b3 per probability (least squares over T), and residuals / se."""
    X = np.column_stack([np.ones_like(T), 1.0 / np.sqrt(T), 1.0 / T, 1.0 / T**2])
    used = [0, 1, 2, 3] if root else [0, 2, 3]
    coefficients = np.zeros((4, Q.shape[1]))
    coefficients[used] = np.linalg.lstsq(X[:, used], Q, rcond=None)[0]
    return coefficients.T, (Q - X @ coefficients) / SE


def fitted_weights(T: np.ndarray, t: float, root: bool) -> np.ndarray:
    """w with fitted q(t) = w @ Q over the cells: its standard error follows."""
    used = [0, 1, 2, 3] if root else [0, 2, 3]
    X = np.column_stack([np.ones_like(T), 1.0 / np.sqrt(T), 1.0 / T, 1.0 / T**2])[:, used]
    x = np.array([1.0, 1.0 / math.sqrt(t), 1.0 / t, 1.0 / t**2])[used]
    return np.asarray(x @ np.linalg.pinv(X))


def evaluate(coefficients: np.ndarray, T: float) -> np.ndarray:
    b0, b1, b2, b3 = coefficients.T
    return np.asarray(b0 + b1 / math.sqrt(T) + b2 / T + b3 / T**2)


def header(surfaces: dict[str, tuple[float, np.ndarray]], replications: int, seconds: float,
           sizes: dict[str, tuple[int, ...]], worst: dict[str, float]) -> str:
    p = np.array(PROBABILITIES)
    se_half = math.sqrt(0.25 / replications)
    se_tail = math.sqrt(0.05 * 0.95 / replications)
    lines = [
        "#pragma once",
        "// Generated by scripts/unit_root_null_tables.py (then clang-format); rerun it",
        "// to regenerate, do not edit the numbers by hand.",
        "//",
        "// The null distributions of the unit-root statistics that have no published",
        "// p-value surface, simulated with this library's own statistic functions",
        "// under a driftless Gaussian random walk y = cumsum(e), e ~ N(0, 1) (each",
        "// statistic checked invariant to the scale of y and, with a constant, to its",
        "// start): phillips_perron rho (trends n, c, ct, default lags), dfgls trend ct",
        "// (lags 0) and zivot_andrews (breaks c, t, ct, lags 0, trim 0.15).",
        f"// {replications} replications at each series length, seed {SEED},",
        f"// {seconds / 60:.1f} CPU-minutes in all. Each quantile at the probabilities",
        "// below is a response surface in the regression's observation count T",
        "// (MacKinnon's method): q(p, T) = b0 + b1 / sqrt(T) + b2 / T + b3 / T^2,",
        "// least squares over the lengths simulated (b1 = 0 but for Phillips-Perron,",
        "// whose bandwidth grows with T); below the smallest T fitted it is held there.",
        "// Accuracy: a p-value read from one length's quantiles has standard error",
        f"// sqrt(p (1 - p) / R): {se_half:.4f} at p = 0.5, {se_tail:.4f} at p = 0.05; each",
        "// surface's largest residual, in those standard errors, is noted above it.",
        "// Fresh walks' p-values measured against uniform: docs/timeseries.md.",
        "#include <array>",
        "",
        "namespace cpp_core {",
        "",
        f"inline constexpr int null_table_size = {len(p)};",
        "",
        "// The probabilities of the grid and their standard normal quantiles.",
        f"inline constexpr std::array<double, {len(p)}> null_table_probabilities{{"
        + ", ".join(repr(float(v)) for v in p) + "};",
        f"inline constexpr std::array<double, {len(p)}> null_table_probits{{"
        + ", ".join(f"{statistics.NormalDist().inv_cdf(float(v)):.17g}" for v in p) + "};",
        "",
        "struct null_surface {",
        "    double smallest_nobs;  // the surface is read at max(T, smallest_nobs)",
        "    std::array<std::array<double, 4>, null_table_size> b;  // b0 .. b3 per probability",
        "};",
        "",
    ]
    for name, (smallest, coefficients) in surfaces.items():
        rows = ", ".join("{" + ", ".join(f"{c:.8g}" for c in row) + "}" for row in coefficients)
        lines.append(f"// lengths n = {', '.join(str(s) for s in sizes[name])}; largest residual "
                     f"{worst[name]:.1f} se")
        lines.append(f"inline constexpr null_surface {name}_null{{{smallest:g}, {{{{{rows}}}}}}};")
        lines.append("")
    lines.append("}  // namespace cpp_core")
    return "\n".join(lines) + "\n"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--replications", type=int, default=REPLICATIONS)
    parser.add_argument("--no-write", action="store_true")
    parser.add_argument("--only", nargs="*", default=list(TABLES))
    args = parser.parse_args()
    p = np.array(PROBABILITIES)
    shown = [list(PROBABILITIES).index(v) for v in (0.01, 0.05, 0.1, 0.5, 0.9)]
    surfaces: dict[str, tuple[float, np.ndarray]] = {}
    sizes = {}
    worst: dict[str, float] = {}
    cpu = time.process_time()
    for index, (name, (statistic, start_invariant, lengths, root)) in enumerate(TABLES.items()):
        if name not in args.only:
            continue
        check_invariance(name, statistic, start_invariant)
        began = time.process_time()
        cells = [simulate(index, statistic, n, args.replications) for n in lengths]
        T = np.array([c[0] for c in cells], dtype=np.float64)
        Q = np.array([c[1] for c in cells])
        SE = np.array([c[2] for c in cells])
        coefficients, residuals = fit_surface(T, Q, SE, root)
        print(f"== {name}: {time.process_time() - began:.0f} CPU-s; T = {T.astype(int).tolist()}")
        print("   p:            " + " ".join(f"{v:8.3f}" for v in p[shown]))
        for t, q, s in zip(T, Q, SE):
            print(f"   q at T={int(t):5d}: " + " ".join(f"{v:8.3f}" for v in q[shown])
                  + "   se " + " ".join(f"{v:.3f}" for v in s[shown]))
        i100 = int(np.argmin(np.abs(T - 99)))
        gap = (Q[i100] - Q[-1]) / np.hypot(SE[i100], SE[-1])
        print(f"   (q(T={int(T[i100])}) - q(T={int(T[-1])})) / se: largest |.| "
              f"{np.max(np.abs(gap)):.1f}, at p = {p[np.argmax(np.abs(gap))]}")
        print(f"   surface residuals / se: largest |.| {np.max(np.abs(residuals)):.1f}, "
              f"rms {np.sqrt(np.mean(residuals ** 2)):.2f}")
        for t in (T[0], 100.0, 1e6):
            q = evaluate(coefficients, t)
            if not (np.diff(q) > 0).all():
                raise SystemExit(f"{name}: the surface is not increasing in p at T = {t}")
        for size, published in PUBLISHED.get(name, {}).items():
            t = 1e12 if size == 0 else size - 1
            q = evaluate(coefficients, t)
            # the fitted value's standard error, from the cells' (independent)
            weights = fitted_weights(T, t, root)
            for level, value in zip((0.01, 0.05, 0.1), published):
                j = list(PROBABILITIES).index(level)
                se = math.sqrt(float(np.sum(weights**2 * SE[:, j] ** 2)))
                flag = "  <-- beyond 3 se" if abs(value - q[j]) > 3 * se else ""
                print(f"   published {size or 'inf'} {level:.2f}: {value:6.2f} simulated "
                      f"{q[j]:7.3f} (se {se:.3f}){flag}")
        surfaces[name] = (float(T[0]), coefficients)
        sizes[name] = lengths
        worst[name] = float(np.max(np.abs(residuals)))
    seconds = time.process_time() - cpu
    print(f"total {seconds:.0f} CPU-s")
    if not args.no_write and set(surfaces) == set(TABLES):
        path = pathlib.Path(__file__).resolve().parents[1] / "src/timeseries/unit_root_null_tables.h"
        path.write_text(header(surfaces, args.replications, seconds, sizes, worst))
        print(f"wrote {path}")


if __name__ == "__main__":
    main()
