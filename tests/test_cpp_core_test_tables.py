"""The tables every test's result shares: to_frame(), summary() and the repr
of ADF, KPSS, Phillips-Perron, DF-GLS, Zivot-Andrews, the variance ratio and
Johansen's test read the same way, a panel's table holds each series' own
result bit for bit, and the text shows the fields' values."""
import warnings

import numpy as np
import pytest

import cpp_core

pd = pytest.importorskip("pandas")

NAMES = ["AAA", "BBB", "CCC"]

# (call, the result's statistic field, its lag field, the first words of its title)
TESTS = [
    pytest.param(lambda y: cpp_core.adf(y, regression="ct"), "statistic", "used_lag",
                 "Augmented Dickey-Fuller", id="adf"),
    pytest.param(lambda y: cpp_core.kpss(y), "statistic", "used_lag", "KPSS", id="kpss"),
    pytest.param(lambda y: cpp_core.phillips_perron(y, test_type="rho"), "stat", "lags",
                 "Phillips-Perron", id="phillips_perron"),
    pytest.param(lambda y: cpp_core.dfgls(y, trend="ct", max_lags=4), "stat", "lags",
                 "Dickey-Fuller GLS", id="dfgls"),
    pytest.param(lambda y: cpp_core.zivot_andrews(y, trend="t"), "stat", "lags",
                 "Zivot-Andrews", id="zivot_andrews"),
    pytest.param(lambda y: cpp_core.variance_ratio(y, 4, overlap=False), "stat", "lags",
                 "Variance-ratio", id="variance_ratio"),
]


def prices():
    rng = np.random.default_rng(41)
    return pd.DataFrame(100.0 + np.cumsum(rng.standard_normal((260, 3)), axis=0), columns=NAMES)


def run(call, y):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # KPSS's interpolation warning
        return call(y)


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)


@pytest.mark.parametrize("call, stat, lag, title", TESTS)
def test_a_panels_table_holds_each_series_own_result(call, stat, lag, title):
    frame = prices()
    panel = run(call, frame)
    table = panel.to_frame()
    assert list(table.index) == NAMES
    for name in NAMES:
        alone = run(call, frame[name])
        row = alone.to_frame()
        assert list(row.columns) == list(table.columns)
        assert same(row.iloc[0], table.loc[name]), name
        # the frame's columns are the fields (critical values a column per level)
        assert same(row[stat].iloc[0], getattr(alone, stat))
        assert same(row[lag].iloc[0], getattr(alone, lag))
        for level, value in alone.critical_values.items():
            if f"crit {level}" in row:
                assert same(row[f"crit {level}"].iloc[0], value)
    # positions label the rows of an array panel
    assert list(run(call, frame.to_numpy()).to_frame().index) == [0, 1, 2]


@pytest.mark.parametrize("call, stat, lag, title", TESTS)
def test_the_text_shows_the_values_within_its_rules(call, stat, lag, title):
    frame = prices()
    one = run(call, frame["BBB"])
    text = one.summary()
    lines = text.splitlines()
    assert lines[0].strip().startswith(title)
    rule = len(lines[1])
    assert set(lines[1]) == {"="} and lines.count("-" * rule) == 1
    # nothing between the title and the hypotheses is wider than the rules
    assert all(len(line) <= rule for line in lines[:-2])
    assert f"{getattr(one, stat):.4f}" in text and f" {getattr(one, lag)}\n" in text
    null = getattr(one, "null_hypothesis", None) or type(one).null
    assert lines[-2] == f"Null hypothesis: {null}"
    assert repr(one).startswith(f"{type(one).__name__}({stat}={getattr(one, stat):.4f}, ")

    panel = run(call, frame)
    text = panel.summary()
    rows = {cells[0]: cells[1:] for cells in map(str.split, text.splitlines()) if cells}
    assert "3 series" in text
    for name in NAMES:
        assert rows[name][0] == f"{getattr(panel, stat)[name]:.4f}", name
    assert all(name in repr(panel) for name in NAMES)


@pytest.mark.parametrize("call", [
    pytest.param(lambda y: cpp_core.phillips_perron(y), id="phillips_perron"),
    pytest.param(lambda y: cpp_core.dfgls(y), id="dfgls"),
    pytest.param(lambda y: cpp_core.zivot_andrews(y), id="zivot_andrews"),
])
def test_arch_named_results_print_as_their_summary(call):
    result = call(prices()["AAA"])
    assert str(result) == result.summary()


def test_the_options_that_change_the_meaning_are_said():
    y = prices()["CCC"]
    for result, words in (
            (cpp_core.phillips_perron(y), "Z-tau"),
            (cpp_core.phillips_perron(y, test_type="rho"), "Z-alpha"),
            (cpp_core.dfgls(y, lags=3), "Lags: as given"),
            (cpp_core.dfgls(y, max_lags=5, method="bic"), "chosen by bic, at most 5"),
            (cpp_core.zivot_andrews(y, trend="ct", trim=0.2), "break in both"),
            (cpp_core.zivot_andrews(y, trend="ct", trim=0.2), "0.2 of the sample"),
            (cpp_core.variance_ratio(y, 3), "overlapping blocks, heteroskedasticity-robust"),
            (cpp_core.variance_ratio(y, 3, robust=False, debiased=False), "homoskedastic")):
        assert words in result.summary(), words


def test_a_long_panels_repr_stays_short():
    y = np.cumsum(np.random.default_rng(2).standard_normal((120, 60)), axis=0)
    for result in (cpp_core.variance_ratio(y), cpp_core.phillips_perron(y)):
        lines = repr(result).splitlines()
        assert "60 series" in lines[0] and len(lines) < 15


def test_johansens_table_has_a_row_per_rank_and_basket():
    frame = prices()
    baskets = [frame.to_numpy(), frame.to_numpy()[::-1].copy()]
    panel = cpp_core.coint_johansen(baskets, 1, 2)
    table = panel.to_frame()
    assert table.index.names == ["basket", "r"]
    for b, basket in enumerate(baskets):
        alone = cpp_core.coint_johansen(basket, 1, 2)
        row = alone.to_frame()
        assert row.index.name == "r" and list(row.index) == [0, 1, 2]
        assert same(row.to_numpy(), table.loc[b].to_numpy())
        assert same(row["trace_stat"], alone.trace_stat)
        assert same(row["max_eig_crit_99%"], alone.max_eig_crit[:, 2])
        text = alone.summary()
        assert "deterministic terms: constant and linear trend" in text
        for r in range(3):
            cells = next(line.split() for line in text.splitlines() if line.startswith(f"{r} "))
            assert cells[1:] == [f"{alone.eig[r]:.4f}", f"{alone.trace_stat[r]:.4f}",
                                 f"{alone.trace_crit[r, 1]:.4f}", f"{alone.max_eig_stat[r]:.4f}",
                                 f"{alone.max_eig_crit[r, 1]:.4f}"]
        assert text in panel.summary()
    assert repr(alone).startswith(f"JohansenResult(eig=[{alone.eig[0]:.4f}, ")
    assert alone.lr1 is alone.trace_stat and alone.cvm is alone.max_eig_crit
