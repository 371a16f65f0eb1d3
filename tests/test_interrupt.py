"""Long calls end early and cleanly: Ctrl-C reaches Python while the compiled
work runs (on the pool or on the calling thread alone), the package gives the
same results afterwards, and progress=True drives a tqdm bar (a stand-in here)
from the same wake-up."""
import json
import pickle
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest

import cpp_core


def bits(result):
    """A result object (named tuple or dataclass of arrays) as exact bytes."""
    return pickle.dumps(result)


# Each workload: the setup, a call that runs for many seconds, and a small
# call of the same function whose result must not change after an interrupt.
WORKLOADS = {
    "coint_pairs": (
        "Y = np.cumsum(rng.standard_normal((400, 500)), axis=1)\n"
        "pairs = rng.integers(0, 400, size=(300_000, 2))",
        "cpp_core.coint_pairs(Y, pairs, axis=-1)",
        "cpp_core.coint_pairs(Y[:, :200], pairs[:40], axis=-1)"),
    "adf_panel": (
        "Y = np.tile(np.cumsum(rng.standard_normal((200, 2000)), axis=1), (100, 1))",
        "cpp_core.adf(Y, axis=-1)",
        "cpp_core.adf(Y[:24, :600], axis=-1)"),
    "kpss_panel": (
        "Y = np.tile(np.cumsum(rng.standard_normal((200, 2000)), axis=1), (100, 1))",
        "cpp_core.kpss(Y, nlags=500, axis=-1)",
        "cpp_core.kpss(Y[:24, :600], nlags=20, axis=-1)"),
    "adf_one_long_series": (
        "y = np.cumsum(rng.standard_normal(4_000_000))",
        "cpp_core.adf(y)",
        "cpp_core.adf(y[:3000])"),
    "coint_one_long_pair": (
        "x, y = np.cumsum(rng.standard_normal((2, 4_000_000)), axis=1)",
        "cpp_core.coint(y, x)",
        "cpp_core.coint(y[:3000], x[:3000])"),
    "rolling_ols": (
        "y = rng.standard_normal(20_000_000); X = rng.standard_normal(20_000_000)",
        "cpp_core.rolling_ols(y, X, 60)",
        "cpp_core.rolling_ols(y[:5000], X[:5000], 60)"),
    "heston_accurate": (
        "K = np.linspace(50.0, 200.0, 1_000_000)",
        "cpp_core.heston_price(100.0, K, 1.0, 0.01, 0.04, 1.5, 0.05, 0.6, -0.6)",
        "cpp_core.heston_price(100.0, K[::5000], 1.0, 0.01, 0.04, 1.5, 0.05, 0.6, -0.6)"),
    "implied_volatility": (
        "price = np.linspace(1.0, 20.0, 40_000_000)",
        "cpp_core.implied_volatility(price, 100.0, 100.0, 1.0, True)",
        "cpp_core.implied_volatility(price[::100_000], 100.0, 100.0, 1.0, True)"),
    "calibrate_sabr": (  # the compiled loop, the smiles over the pool
        "K = np.tile(100.0 * np.exp(np.linspace(-0.4, 0.4, 21)), (100_000, 1))\n"
        "V = cpp_core.sabr_vol(100.0, K, 1.0, 0.25, 1.0, -0.4, 0.6)"
        " * (1.0 + 0.01 * rng.standard_normal(K.shape))",
        "cpp_core.calibrate_sabr(100.0, K, 1.0, V, initial=(0.3, -0.2, 0.5))",
        "cpp_core.calibrate_sabr(100.0, K[:4], 1.0, V[:4], initial=(0.3, -0.2, 0.5))"),
}

CHILD = """
import json, os, pickle, signal, threading, time
import numpy as np
import cpp_core
# Python's own Ctrl-C handler, even where this child was started with SIGINT
# ignored (a background job of a shell)
signal.signal(signal.SIGINT, signal.default_int_handler)
cpp_core.set_num_threads({threads})
rng = np.random.default_rng(3)
{setup}
before = pickle.dumps({small})
sent = None
def interrupt():
    global sent
    time.sleep(0.5)
    sent = time.perf_counter()
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt, daemon=True).start()
try:
    {long}
    outcome = "finished"
except KeyboardInterrupt:
    outcome = "interrupted"
latency = time.perf_counter() - sent if sent is not None else None
same = pickle.dumps({small}) == before
print(json.dumps(dict(outcome=outcome, latency=latency, same=same)))
"""


@pytest.mark.parametrize("name, threads", [
    *[(name, 2) for name in WORKLOADS],
    ("coint_pairs", 1), ("rolling_ols", 1), ("heston_accurate", 1), ("adf_one_long_series", 1)])
def test_ctrl_c_interrupts_a_long_call_and_the_package_works_afterwards(name, threads):
    setup, long, small = WORKLOADS[name]
    script = CHILD.format(threads=threads, setup=setup, long=long, small=small)
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(script)],
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout.strip().splitlines()[-1])
    assert report["outcome"] == "interrupted", report
    # generous: the target is well under a second, on a loaded machine
    assert report["latency"] < 2.0, report
    assert report["same"], report


# -- progress bars ----------------------------------------------------------------

class FakeBar:
    """What the package uses of tqdm.tqdm, with a record of the calls."""
    made: list["FakeBar"] = []
    fail_on_update = False
    on_update = None

    def __init__(self, total, desc):
        self.total, self.desc, self.updates, self.closed = total, desc, [], False
        FakeBar.made.append(self)

    def update(self, n):
        if FakeBar.fail_on_update:
            raise RuntimeError("the bar broke")
        if FakeBar.on_update is not None:
            FakeBar.on_update()
        self.updates.append(n)

    def close(self):
        self.closed = True


@pytest.fixture
def fake_tqdm(monkeypatch):
    FakeBar.made, FakeBar.fail_on_update, FakeBar.on_update = [], False, None
    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=FakeBar))
    return FakeBar


rng = np.random.default_rng(8)
PANEL = np.cumsum(rng.standard_normal((30, 400)), axis=1)
PAIRS = rng.integers(0, 30, size=(50, 2))
LONG_Y, LONG_X = rng.standard_normal(4_000_000), rng.standard_normal((4_000_000, 2))

PROGRESS_CALLS = {
    "adf": (lambda **kw: cpp_core.adf(PANEL, axis=-1, **kw), 30),
    "kpss": (lambda **kw: cpp_core.kpss(np.diff(PANEL, axis=1), axis=-1, **kw), 30),
    "coint": (lambda **kw: cpp_core.coint(PANEL[0], PANEL[1:3].T, **kw), 1),
    "coint_pairs": (lambda **kw: cpp_core.coint_pairs(PANEL, PAIRS, axis=-1, **kw), 50),
    "rolling_ols": (lambda **kw: cpp_core.rolling_ols(PANEL[0], PANEL[1:3].T, 50, **kw), 400),
}


@pytest.mark.filterwarnings("ignore:The test statistic is outside")
@pytest.mark.parametrize("name", PROGRESS_CALLS)
def test_progress_fills_one_bar_and_changes_no_result(fake_tqdm, name):
    call, total = PROGRESS_CALLS[name]
    plain = bits(call())
    assert fake_tqdm.made == []  # off by default
    assert bits(call(progress=True)) == plain
    [bar] = fake_tqdm.made
    assert (bar.total, bar.desc, sum(bar.updates), bar.closed) == (total, name, total, True)


def test_progress_moves_during_a_long_call(fake_tqdm):
    # a display that calls the package meanwhile gets whole, exact results
    expected = bits(cpp_core.adf(PANEL, axis=-1))
    nested = []
    fake_tqdm.on_update = lambda: nested.append(bits(cpp_core.adf(PANEL, axis=-1)) == expected)
    cpp_core.coint_pairs(np.cumsum(rng.standard_normal((3000, 40)), axis=0),
                         rng.integers(0, 40, size=(1000, 2)), progress=True)
    [bar] = fake_tqdm.made
    # reports every 50 ms of a call of many of them, then the rest at the end
    assert len(bar.updates) > 2 and sum(bar.updates) == 1000, bar.updates
    assert all(nested), nested


def test_an_exception_from_the_bar_cancels_the_call_and_reaches_the_caller(fake_tqdm):
    expected = bits(cpp_core.coint_pairs(PANEL, PAIRS, axis=-1))
    fake_tqdm.fail_on_update = True
    with pytest.raises(RuntimeError, match="the bar broke"):
        cpp_core.rolling_ols(LONG_Y, LONG_X, 100, progress=True)
    assert fake_tqdm.made[0].closed
    fake_tqdm.fail_on_update = False
    assert bits(cpp_core.coint_pairs(PANEL, PAIRS, axis=-1, progress=True)) == expected


@pytest.mark.parametrize("optimizer", ["lm", "scipy"])
@pytest.mark.parametrize("fit", ["heston", "sabr"])
def test_progress_of_a_fit_counts_its_evaluations(fake_tqdm, fit, optimizer):
    if optimizer == "scipy":
        pytest.importorskip("scipy")
    K = np.linspace(80.0, 120.0, 9)
    if fit == "heston":
        T = np.full(9, 1.0)
        vols = cpp_core.implied_volatility(
            cpp_core.heston_price(100.0, K, T, 0.0, 0.04, 1.5, 0.05, 0.5, -0.6), 100.0, K, T, True)
        result = cpp_core.calibrate_heston(100.0, 0.0, K, T, vols, max_evaluations=50,
                                           progress=True, optimizer=optimizer)
        total = 50
    else:
        vols = cpp_core.sabr_vol(100.0, K, 1.0, 0.2, 1.0, -0.3, 0.6)
        result = cpp_core.calibrate_sabr(100.0, K, 1.0, vols, max_evaluations=50, progress=True,
                                         optimizer=optimizer)
        total = 50
    [bar] = fake_tqdm.made
    assert bar.total == total and sum(bar.updates) == total and bar.closed
    if optimizer == "scipy":
        # one report per evaluation of the residuals, then the rest of the bar
        assert len(bar.updates) >= min(result.evaluations, total - 1)
    else:
        # the compiled loop's evaluations, reported by its watch (every 50 ms
        # and at the end), then the rest of the bar
        reports = bar.updates if result.evaluations == total else bar.updates[:-1]
        assert reports and sum(reports) == result.evaluations, bar.updates


def test_progress_without_tqdm_is_silent_and_must_be_a_flag(monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # import tqdm raises ImportError
    assert bits(cpp_core.adf(PANEL, axis=-1, progress=True)) == bits(cpp_core.adf(PANEL, axis=-1))
    with pytest.raises(ValueError, match="progress"):
        cpp_core.kpss(PANEL, progress=1)
