"""The process's thread pool: pieces as documented, workers kept between calls,
nested calls inline, exceptions to the caller (stopping the other pieces), two
callers at once, and a forked child that builds its own pool."""
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import _cpp_core_internal as internal
import cpp_core
from reference.bits import bits


@pytest.fixture
def threads():
    """Run a block under a given thread count, restoring the previous one."""
    before = cpp_core.get_num_threads()
    yield cpp_core.set_num_threads
    cpp_core.set_num_threads(before)


def smile_model(strikes, seed=5):
    """One Heston model over many strikes, calls and puts."""
    rng = np.random.default_rng(seed)
    K = 100.0 * np.exp(rng.uniform(-1.0, 1.0, strikes))
    return (100.0, K, 0.8, 0.01, 0.04, 1.3, 0.05, 0.7, -0.6, rng.random(strikes) < 0.5)


def quotes(n, seed=9):
    rng = np.random.default_rng(seed)
    F = np.full(n, 100.0)
    K = F * np.exp(rng.uniform(-0.8, 0.8, n))
    T = rng.uniform(0.05, 5.0, n)
    is_call = rng.random(n) < 0.5
    price = cpp_core.black_price(F, K, T, rng.uniform(0.05, 0.8, n), is_call)
    return price, F, K, T, is_call


PANEL = np.cumsum(np.random.default_rng(4).standard_normal((24, 600)), axis=1)

# Work that reaches every parallel path of the public package: a long option
# chain, single long Heston runs (split inside the run, or into runs of a
# bounded size whose strikes then nest), many short runs, and panels.
WORKLOADS = {
    "implied_volatility": lambda: cpp_core.implied_volatility(*quotes(50_000)),
    "heston_accurate_one_run": lambda: cpp_core.heston_price(*smile_model(200)),
    "heston_trapezoid_one_run": lambda: cpp_core.heston_price(*smile_model(200),
                                                              method="trapezoid"),
    "heston_accurate_long_run": lambda: cpp_core.heston_price(*smile_model(1_100)),
    "heston_trapezoid_long_run": lambda: cpp_core.heston_price(*smile_model(1_100),
                                                               method="trapezoid"),
    "adf_panel": lambda: cpp_core.adf(PANEL, axis=-1).statistic,
    "kpss_panel": lambda: cpp_core.kpss(PANEL, axis=-1).statistic,
}


@pytest.mark.filterwarnings("ignore:The test statistic is outside")
@pytest.mark.parametrize("name", WORKLOADS)
def test_same_bits_at_one_two_and_eight_threads(name, threads):
    threads(1)
    expected = bits(WORKLOADS[name]())
    for n in (2, 8, 3):
        threads(n)
        assert bits(WORKLOADS[name]()) == expected, f"{n} threads"


# -- the pool's own behaviour, through the test module's copy of it ----------------

@pytest.mark.parametrize("n_threads, n_items, min_items", [
    (1, 100, 1), (2, 100, 1), (4, 10, 1), (4, 10, 3), (8, 5, 1), (3, 7, 100), (2, 4097, 2048),
    (8, 4095, 2048), (5, 1_000_003, 7),
])
def test_pieces_are_contiguous_and_as_many_as_threads_and_size_allow(n_threads, n_items,
                                                                     min_items):
    pieces = sorted(internal.pool_pieces(n_threads, n_items, min_items))
    count = min(n_threads, max(n_items // min_items, 1))
    assert [(b, e) for b, e, *_ in pieces] == [
        (internal.pool_piece_begin(n_items, count, k),
         internal.pool_piece_begin(n_items, count, k + 1)) for k in range(count)]
    # the first n_items % count pieces hold one item more
    sizes = [e - b for b, e, *_ in pieces]
    assert sizes == [n_items // count + (k < n_items % count) for k in range(count)]


@pytest.mark.parametrize("n_threads, n_items, min_items, per_piece", [
    (2, 64, 1, 1), (2, 64, 0, 1), (3, 100, 1, 7), (4, 10, 3, 1), (2, 5, 1, 100), (8, 3, 1, 1),
    (1, 50, 1, 1), (2, 1, 1, 1), (2, 4097, 2048, 256), (5, 1_000_003, 7, 1000),
])
def test_claimed_pieces_cover_the_range_once_on_at_most_the_threads_size_allows(
        n_threads, n_items, min_items, per_piece):
    records = internal.pool_claimed_pieces(n_threads, n_items, min_items, per_piece)
    pieces = sorted((b, e) for b, e, _ in records)
    threads_used = min(n_threads, max(n_items // max(min_items, 1), 1))
    # one thread runs the whole range as one piece; more claim pieces of about per_piece
    count = 1 if threads_used == 1 else max(threads_used, n_items // per_piece)
    assert pieces == [(internal.pool_piece_begin(n_items, count, k),
                       internal.pool_piece_begin(n_items, count, k + 1)) for k in range(count)]
    assert len({tid for *_, tid in records}) <= threads_used


def test_workers_are_started_once_and_kept():
    # in a fresh process, so that no earlier test has grown this pool
    code = """if True:
        import _cpp_core_internal as internal
        seen = set()
        for _ in range(6):
            seen |= {tid for _, _, tid, _, _ in internal.pool_pieces(3, 3, 1, piece_micros=20_000)}
        print(len(seen))
        """
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    # the caller and at most two workers, whichever took the pieces each time
    assert out.returncode == 0 and 2 <= int(out.stdout) <= 3, (out.stdout, out.stderr)


def test_a_parallel_call_inside_a_region_runs_inline():
    for n_threads in (2, 4):
        pieces = internal.pool_pieces(n_threads, 40, 1, nested=True)
        assert len(pieces) == n_threads
        # each piece's inner call over its 10 items ran as one piece on its own thread
        assert all(inner == 1 and here == 1 for *_, inner, here in pieces), pieces


@pytest.mark.parametrize("n_threads", [1, 2, 4])
def test_an_exception_in_a_piece_reaches_python_and_no_piece_writes_garbage(n_threads):
    out = np.full(1000, -1.0)
    with pytest.raises(ValueError, match="piece holding 998"):
        internal.pool_fill_or_throw(n_threads, out, [998])
    # a piece either ran whole or was skipped once the other failed
    assert np.all((out == np.arange(1000.0)) | (out == -1.0))
    # the thrower's own piece ran up to its throw, at its end
    k = max(k for k in range(n_threads) if internal.pool_piece_begin(1000, n_threads, k) <= 998)
    begin, end = (internal.pool_piece_begin(1000, n_threads, j) for j in (k, k + 1))
    np.testing.assert_array_equal(out[begin:end], np.arange(begin, end, dtype=float))
    # several pieces throwing: one of their exceptions, the rest dropped
    out[:] = -1.0
    with pytest.raises(ValueError, match="piece holding (10|510|990)$"):
        internal.pool_fill_or_throw(n_threads, out, [10, 510, 990])
    assert np.all((out == np.arange(1000.0)) | (out == -1.0))
    # and the pool still works afterwards
    assert len(internal.pool_pieces(n_threads, 8, 1)) == n_threads


@pytest.mark.parametrize("n_threads", [2, 4, 8])
def test_an_exception_in_a_piece_stops_the_pieces_still_running(n_threads):
    # Without the stop every other piece would wait out its 20 s of patience.
    seen = np.zeros(n_threads)
    with pytest.raises(RuntimeError, match="piece 0 failed"):
        internal.pool_throw_and_watch_others(n_threads, seen, 20_000)
    assert set(seen[1:]) <= {0.0, 1.0}, seen  # skipped, or saw the stop
    # the pool runs every piece of the next region
    assert len(internal.pool_pieces(n_threads, n_threads, 1)) == n_threads


# -- callers from several Python threads, and from a forked child -----------------

def test_two_python_threads_calling_at_once_both_get_exact_results(threads):
    threads(2)
    chosen = ["implied_volatility", "heston_accurate_long_run", "adf_panel",
              "heston_trapezoid_one_run"]
    expected = {name: bits(WORKLOADS[name]()) for name in chosen}
    failures = []
    start = threading.Barrier(2)

    def caller(order):
        start.wait()
        for _ in range(3):
            for name in order:
                if bits(WORKLOADS[name]()) != expected[name]:
                    failures.append(name)

    callers = [threading.Thread(target=caller, args=(order,))
               for order in (chosen, chosen[::-1])]
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    assert failures == []


def test_a_forked_child_computes_with_its_own_pool_and_exits_cleanly(threads):
    threads(2)
    chosen = ["implied_volatility", "heston_accurate_long_run", "heston_trapezoid_one_run",
              "adf_panel"]
    expected = {name: bits(WORKLOADS[name]()) for name in chosen}  # the parent's pool is up
    pid = os.fork()
    if pid == 0:  # the child: a hang ends it by the alarm, a failure by its exit code
        status = 1
        try:
            signal.alarm(120)
            for n in (2, 4):
                cpp_core.set_num_threads(n)
                ok = all(bits(WORKLOADS[name]()) == expected[name] for name in chosen)
                # pieces long enough that a worker wakes to take one even on
                # a loaded machine (the caller claims whatever is left)
                pieces = internal.pool_pieces(n, n, 1, piece_micros=200_000)
                ok = ok and len({tid for _, _, tid, _, _ in pieces}) > 1
                if not ok:
                    break
            else:
                status = 0
        finally:
            os._exit(status)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
    # the parent's pool is untouched by the child
    assert bits(WORKLOADS["adf_panel"]()) == expected["adf_panel"]
