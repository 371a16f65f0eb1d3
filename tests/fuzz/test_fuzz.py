"""The fuzz harness: a short run over the package (the full budget is
`make fuzz`), and the runner's own checks against deliberate faults."""
import inspect
import os

import pytest

import cpp_core
from conftest import UNDER_ASAN

from . import calls
from .runner import PACKAGE, Settings, fuzz

# A fixed seed keeps the suite reproducible; FUZZ_SEED explores other calls.
SEED = int(os.environ.get("FUZZ_SEED", "26"))


def _failure(report):
    return "the fuzz run found faults (replay one with python -m tests.fuzz --replay SEED:INDEX):\n" \
        + report.text()


def test_short_run_over_every_public_function():
    # A generous limit: a false hang on a loaded machine would fail the suite,
    # and under the sanitizers every call runs several times slower.
    report = fuzz(Settings(calls=1500, seed=SEED, jobs=2, timeout=60.0 if UNDER_ASAN else 15.0))
    assert not report.failed, _failure(report)
    assert report.calls == 1500
    assert set(report.run.by_function) == set(calls.TABLE)


def test_every_public_function_is_fuzzed():
    public = {name for name in cpp_core.__all__ if inspect.isfunction(getattr(cpp_core, name))}
    assert public == set(calls.TABLE)


@pytest.mark.parametrize("index", range(0, 400, 7))
def test_a_call_is_rebuilt_from_seed_and_index(index):
    assert calls.generate(SEED, index).describe(full=True) == calls.generate(SEED, index).describe(full=True)


def _faults(seed, calls=60, **settings):
    return fuzz(Settings(calls=calls, seed=seed, table=f"{PACKAGE}.faults", **settings))


def test_crashes_and_hangs_are_blamed_on_their_call_and_the_run_goes_on():
    from .faults import ABORT, EXIT, HANG, SEGFAULT, UNCLEAR

    report = _faults(0, jobs=2, timeout=3.0)  # long enough that a loaded machine is no hang
    lost = {(f.kind, f.index, f.function) for f in report.findings("crash") + report.findings("hang")}
    assert lost == {("crash", ABORT, "abort"), ("crash", SEGFAULT, "segfault"), ("hang", HANG, "hang"),
                    ("crash", EXIT, "leave")}
    signals = {f.function: f.what for f in report.findings("crash")}
    # (under AddressSanitizer a segmentation fault is reported, then aborts)
    assert "SIGABRT" in signals["abort"] and signals["segfault"].startswith("killed by SIG")
    assert report.calls == 60 and report.failed
    unclear = {f.function: f.what for f in report.findings("unclear")}
    assert set(unclear) == set(UNCLEAR.values())
    assert "IndexError" in unclear["index_error"] and "DLASCL" in unclear["lapack_noise"]
    assert "printed by C" in unclear["c_stdout"]
    assert "RuntimeWarning" in unclear["leaky_warning"]
    assert report.run.outcomes["error"] == 1  # a clear ValueError is an answer, not a finding


@pytest.mark.parametrize("seed, function, measure", [
    pytest.param(1, "hoard_heap", "C heap", marks=pytest.mark.skipif(
        UNDER_ASAN, reason="AddressSanitizer's allocator is not the C library's, which mallinfo2 reads")),
    (2, "hoard_objects", "Python blocks"),
])
def test_a_leak_is_found_and_blamed(seed, function, measure):
    report = _faults(seed, calls=3000, jobs=1, warm_up=200, leak_window=100, leak_calls=500,
                     leak_mb=5.0, leak_blocks=2000.0)
    leaks = [f for f in report.findings("leak") if f.what.startswith(measure)]
    assert leaks and leaks[0].function == function, report.text()


def test_steady_memory_is_not_a_leak():
    report = _faults(3, calls=3000, jobs=1, warm_up=200, leak_window=100, leak_calls=500,
                     leak_mb=5.0, leak_blocks=2000.0)
    assert not report.findings("leak") and not report.failed, report.text()
