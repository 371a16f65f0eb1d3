"""Concurrent calls agree with serial ones; repeated calls leak nothing."""
import gc
import os
import re
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import _cpp_core
from conftest import UNDER_ASAN
from reference.bits import bits

rng = np.random.default_rng(11)
SERIES = np.cumsum(rng.standard_normal(300))
X1 = SERIES + rng.standard_normal(300)
X2 = np.cumsum(rng.standard_normal(300))

CALLS = [
    ("implied_volatility", (3.1, 100.0, 105.0, 0.7, 1.0), {}),
    ("implied_volatility", (7.5, 100.0, 95.0, 2.0, -1.0), {}),
    ("heston_call_price", (100.0, 110.0, 1.0, 0.02, 0.04, 1.5, 0.05, 0.4, -0.6), {}),
    ("sabr_implied_vol_hagan", (100.0, 90.0, 2.0, 0.25, 1.0, 0.2, 0.5), {}),
    ("rolling_ols", (SERIES, X1, X2, 30, 10), {"ridge_lambda": 0.1}),
    ("fast_adf", (SERIES, 6), {"regression": "ct"}),
    ("fast_kpss", (SERIES,), {"regression": "c", "nlags": "auto"}),
]


def call(name, args, kwargs):
    return getattr(_cpp_core, name)(*args, **kwargs)


def test_eight_threads_match_serial_results():
    expected = [bits(call(*c)) for c in CALLS]
    failures = []
    start = threading.Barrier(8)

    def worker(seed):
        order = np.random.default_rng(seed).permutation(len(CALLS) * 6) % len(CALLS)
        start.wait()
        for i in order:
            got = bits(call(*CALLS[i]))
            if got != expected[i]:
                failures.append(CALLS[i][0])

    threads = [threading.Thread(target=worker, args=(s,)) for s in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("name, args, kwargs", CALLS[:1] + CALLS[2:], ids=lambda c: str(c)[:20])
def test_repeated_calls_keep_memory_and_refcounts_flat(name, args, kwargs):
    calls = 100_000
    arrays = [a for a in args if isinstance(a, np.ndarray)]
    counts = [sys.getrefcount(a) for a in arrays]
    for _ in range(1000):
        call(name, args, kwargs)
    gc.collect()
    before = resident_bytes()
    for _ in range(calls):
        call(name, args, kwargs)
    gc.collect()
    grown = resident_bytes() - before
    # A leak of even 8 bytes per call would show as 800 kB. (AddressSanitizer
    # holds freed memory in quarantine, so resident memory is not a measure there.)
    if not UNDER_ASAN:
        assert grown < 512 * 1024, f"{name}: resident memory grew by {grown} bytes"
    assert [sys.getrefcount(a) for a in arrays] == counts


VALGRIND_SCRIPT = """
import numpy as np, _cpp_core
y = np.cumsum(np.random.default_rng(1).standard_normal(200))
for name, args in %r:
    f = getattr(_cpp_core, name, None)
    if f is None:
        continue
    for _ in range(3):
        f(*[y if a == "Y" else a for a in args])
# failures raised from inside the routines release what they hold
for name, args in (("rolling_ols", (y, y[:-1], y, 5, 3)), ("fast_adf", (np.zeros((2, 2)), 2))):
    try:
        getattr(_cpp_core, name, lambda *a: None)(*args)
    except (RuntimeError, ValueError):
        pass
"""


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind not installed")
@pytest.mark.skipif("LD_PRELOAD" in os.environ, reason="not under the sanitizer runtime")
def test_valgrind_finds_no_definite_loss_in_module_code():
    calls = [("implied_volatility", (1e-3, 100.0, 150.0, 1.0, 1.0)),
             ("heston_call_price", (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.3, -0.5)),
             ("sabr_implied_vol_hagan", (100.0, 110.0, 1.0, 0.2, 0.5, 0.0, 0.4)),
             ("rolling_ols", ("Y", "Y", "Y", 20, 5, 0.5)),
             ("fast_adf", ("Y", 8, "ct")),
             ("fast_kpss", ("Y", "c", "auto"))]
    env = dict(os.environ, PYTHONMALLOC="malloc")
    proc = subprocess.run(
        ["valgrind", "--leak-check=full", "--show-leak-kinds=definite", "--num-callers=30",
         sys.executable, "-c", VALGRIND_SCRIPT % (calls,)],
        capture_output=True, text=True, env=env, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    records = re.split(r"\n==\d+== \n", proc.stderr)
    ours = [r for r in records if "definitely lost" in r and "_cpp_core" in r]
    assert ours == [], "\n\n".join(ours)
