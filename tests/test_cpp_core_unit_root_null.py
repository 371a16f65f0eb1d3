"""The simulated p-values of phillips_perron "rho", dfgls trend "ct" and zivot_andrews.

Their null distributions were simulated by scripts/unit_root_null_tables.py
into src/timeseries/unit_root_null_tables.h (quantile surfaces in 1/T). The
oracles here are independent of those tables: a fresh simulation with another
seed (under the null the p-value of a random walk is uniform), and the
published critical values (Elliott, Rothenberg and Stock 1996, Table 1; Zivot
and Andrews 1992, Tables 2-4). arch's p-values are compared in
test_cpp_core_arch_unit_root.py.
"""
import math
import pathlib
import re

import numpy as np
import pytest

import cpp_core

TABLES = pathlib.Path(__file__).resolve().parents[1] / "src/timeseries/unit_root_null_tables.h"

# name in the tables: the call that reports the statistic, lags as simulated
CASES = {
    "pp_rho_none": lambda Y: cpp_core.phillips_perron(Y, trend="n", test_type="rho"),
    "pp_rho_constant": lambda Y: cpp_core.phillips_perron(Y, trend="c", test_type="rho"),
    "pp_rho_trend": lambda Y: cpp_core.phillips_perron(Y, trend="ct", test_type="rho"),
    "dfgls_trend": lambda Y: cpp_core.dfgls(Y, trend="ct", lags=0),
    "za_constant": lambda Y: cpp_core.zivot_andrews(Y, trend="c", lags=0),
    "za_trend": lambda Y: cpp_core.zivot_andrews(Y, trend="t", lags=0),
    "za_both": lambda Y: cpp_core.zivot_andrews(Y, trend="ct", lags=0),
}


def random_walks(n, m, seed):
    return np.cumsum(np.random.default_rng(seed).standard_normal((n, m)), axis=0)


@pytest.mark.parametrize("n", [60, 300])
@pytest.mark.parametrize("name", sorted(CASES))
def test_pvalues_of_random_walks_are_uniform(name, n):
    # A fresh simulation (another seed than the tables'): the share of
    # p-values at most a level is the level, within 4 standard errors of this
    # sample and of the tables' 100,000 draws per length.
    m = 3000
    p = np.asarray(CASES[name](random_walks(n, m, 77 + n)).pvalue)
    assert np.isfinite(p).all()
    for level in (0.01, 0.05, 0.1, 0.5, 0.9):
        share = np.mean(p <= level)
        assert abs(share - level) <= 4 * math.sqrt(level * (1 - level) * (1 / m + 1 / 100_000)), \
            (level, share)


@pytest.mark.parametrize("name", sorted(CASES))
def test_pvalues_are_monotone_in_the_statistic_and_clamped(name):
    # Random walks, stationary AR(1)s and white noise, so that the statistics
    # run from the null's body to far below its 0.1 % quantile.
    rng = np.random.default_rng(5)
    n = 200
    e = rng.standard_normal((n, 300))
    Y = np.cumsum(e, axis=0)
    for j, phi in enumerate(np.linspace(-0.5, 0.99, 200)):
        Y[0, j] = e[0, j]
        for t in range(1, n):
            Y[t, j] = phi * Y[t - 1, j] + e[t, j]
    r = CASES[name](Y)
    stat, p = np.asarray(r.stat), np.asarray(r.pvalue)
    order = np.argsort(stat, kind="stable")
    assert np.all(np.diff(p[order]) >= 0)
    assert p.min() == 0.001 and p.max() <= 0.999
    assert np.all(p[stat <= stat.min()] == 0.001)


def simulated_quantile(name, probability, nobs):
    """The tables' quantile at `probability` and T = nobs, read from the header."""
    text = TABLES.read_text()
    probabilities = [float(v) for v in re.search(
        r"null_table_probabilities\{([^}]*)\}", text).group(1).split(",")]
    body = re.search(rf"null_surface {name}_null\{{(.*?)\}};", text, re.S).group(1)
    numbers = [float(v) for v in re.findall(r"[-+]?\d[\d.e+-]*", body)]
    smallest, b = numbers[0], np.reshape(numbers[1:], (-1, 4))
    t = max(nobs, smallest)
    b0, b1, b2, b3 = b[probabilities.index(probability)]
    return b0 + b1 / math.sqrt(t) + b2 / t + b3 / (t * t)


# Published 5 % critical values by sample size (0: the asymptotic row), the
# tables' T being the regression's n - 1 rows. Measured gaps from the
# simulated quantile (100,000 draws per length): 0.053 for Zivot-Andrews'
# break in the trend and 0.044 for ERS's asymptotic row (both beyond 3 of our
# standard errors), 0.023 at most for the others.
PUBLISHED_5 = [
    ("dfgls_trend", 50, -3.19), ("dfgls_trend", 100, -3.03), ("dfgls_trend", 200, -2.93),
    ("dfgls_trend", 0, -2.89), ("za_constant", 0, -4.80), ("za_trend", 0, -4.42),
    ("za_both", 0, -5.08),
]


@pytest.mark.parametrize("name, size, value", PUBLISHED_5)
def test_simulated_five_percent_quantile_is_near_the_published_critical_value(name, size, value):
    q = simulated_quantile(name, 0.05, size - 1 if size else 1e12)
    assert abs(q - value) <= 0.06, q
    # and the reported critical values stay the published ones
    y = random_walks(size or 500, 1, 3)[:, 0]
    r = CASES[name](y)
    if size:
        assert r.critical_values["5%"] == pytest.approx(value, abs=1e-12)


@pytest.mark.parametrize("name", sorted(CASES))
def test_each_test_reads_its_own_surface_at_its_nobs(name):
    # A p-value is below a grid probability exactly when the statistic is
    # below the tables' quantile there, at the result's own T.
    r = CASES[name](random_walks(150, 400, 9))
    nobs = int(np.asarray(r.nobs)[0])
    stat, p = np.asarray(r.stat), np.asarray(r.pvalue)
    for probability in (0.01, 0.05, 0.25, 0.5, 0.75, 0.95):
        q = simulated_quantile(name, probability, nobs)
        away = np.abs(stat - q) > 1e-9
        assert np.array_equal((stat < q)[away], (p < probability)[away]), probability


def test_zivot_andrews_pvalue_only_at_the_simulated_trim():
    y = random_walks(200, 1, 4)[:, 0]
    assert 0.001 <= cpp_core.zivot_andrews(y, lags=0).pvalue <= 0.999
    for trim in (0.05, 0.25, 1 / 3):
        assert math.isnan(cpp_core.zivot_andrews(y, lags=0, trim=trim).pvalue)
