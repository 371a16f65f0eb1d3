"""The thread pool on calls too small to have paid for starting threads: the
same public call at 2 threads against 1, timed in the same run.

A 2,048-quote implied-volatility chain takes a few hundred microseconds and a
16-series ADF panel a millisecond or so; a second thread pays only if waking it
costs far less than that.

Run as .venv/bin/python -m bench.thread_pool
"""
import numpy as np

import cpp_core
from bench.common import Report, median_time


def quotes(n, seed=2):
    """Strikes 0.5x to 2x the forward, a month to five years, calls and puts."""
    rng = np.random.default_rng(seed)
    F = np.full(n, 100.0)
    K = F * np.exp(rng.uniform(-0.7, 0.7, n))
    T = rng.uniform(1 / 12, 5.0, n)
    is_call = rng.random(n) < 0.5
    price = cpp_core.black_price(F, K, T, 0.15 + 0.1 * np.log(K / F) ** 2, is_call)
    return price, F, K, T, is_call


def two_threads_against_one(fn, rounds=5):
    """Best median time of fn at 2 threads and at 1, the rounds interleaved so
    that a burst of load on the shared machine does not land on one side only."""
    before = cpp_core.get_num_threads()
    best = {1: float("inf"), 2: float("inf")}
    try:
        for _ in range(rounds):
            for threads in (2, 1):
                cpp_core.set_num_threads(threads)
                best[threads] = min(best[threads], median_time(fn, repeat=5))
    finally:
        cpp_core.set_num_threads(before)
    return best[2], best[1]


def main():
    report = Report("thread_pool")
    print("thread_pool: seconds per call; ratio = 1-thread time / 2-thread time")

    price, F, K, T, is_call = quotes(2_048)
    two, one = two_threads_against_one(
        lambda: cpp_core.implied_volatility(price, F, K, T, is_call))
    report.record("implied_volatility 2,048 quotes, 2 threads vs 1", two, "same, 1 thread", one,
                  ">= 1.5x")

    panel = np.cumsum(np.random.default_rng(16).standard_normal((16, 2_500)), axis=1)
    two, one = two_threads_against_one(lambda: cpp_core.adf(panel, axis=-1))
    report.record("ADF panel 16 series x 2,500, 2 threads vs 1", two, "same, 1 thread", one,
                  ">= 1.5x")
    report.save()


if __name__ == "__main__":
    main()
