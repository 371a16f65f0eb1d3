"""Scale-out on a Dask cluster of worker processes.

The functions of _cpp_core hold the interpreter lock while they run, so
threads do not run them in parallel; worker processes do. This example
splits two typical jobs into chunks and maps them over a LocalCluster:

- unit-root and stationarity tests (fast_adf and fast_kpss) of thousands of
  series, and
- implied volatilities of a million-row option table.

Run it directly to see the speed-up over one process:

    .venv/bin/python examples/scale_out.py [--workers 2]
"""
from __future__ import annotations

import argparse
import time
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

import _cpp_core
from extras import require_examples_extra

Array = npt.NDArray[np.float64]
TEST_COLUMNS = ("adf_stat", "adf_p_value", "used_lag", "kpss_stat", "kpss_p_value")


def make_series(count: int, length: int, seed: int = 1) -> Array:
    """Half random walks, half stationary AR(1) series, one per row."""
    from scipy.signal import lfilter

    rng = np.random.default_rng(seed)
    shocks = rng.standard_normal((count, length))
    series = np.cumsum(shocks, axis=1)
    series[::2] = lfilter([1.0], [1.0, -0.5], shocks[::2], axis=1)  # x[i] = 0.5 x[i-1] + e[i]
    return series


def make_option_table(rows: int, seed: int = 2) -> tuple[Array, Array]:
    """Columns price, F, K, T, q of undiscounted Black prices (q < 0 for a put),
    and the volatilities they were priced at.

    Strikes lie within 2.5 standard deviations of the forward, where a price
    still carries enough time value to pin its volatility down.
    """
    from scipy.special import ndtr

    rng = np.random.default_rng(seed)
    F = rng.uniform(50.0, 150.0, rows)
    T = np.exp(rng.uniform(np.log(1 / 365), np.log(30.0), rows))
    vol = rng.uniform(0.05, 0.8, rows)
    s = vol * np.sqrt(T)
    K = F * np.exp(s * rng.uniform(-2.5, 2.5, rows))
    q = np.where(rng.random(rows) < 0.5, -1.0, 1.0)
    d1 = np.log(F / K) / s + s / 2
    d2 = d1 - s
    price = q * (F * ndtr(q * d1) - K * ndtr(q * d2))
    return np.column_stack([price, F, K, T, q]), vol


def test_series(block: Array, max_lag: int = 12) -> Array:
    """fast_adf and fast_kpss of each row; one result row per series."""
    out = np.empty((len(block), len(TEST_COLUMNS)))
    for i, y in enumerate(block):
        adf = _cpp_core.fast_adf(y, max_lag, "c")
        kpss = _cpp_core.fast_kpss(y, "c", "auto")
        out[i] = (adf["adf_stat"], adf["p_value"], adf["used_lag"], kpss["kpss_stat"],
                  kpss["p_value"])
    return out


def test_generated(job: tuple[int, int, int]) -> Array:
    """test_series of `count` series of `length` points made from `seed`.

    A worker makes (in real use: loads) its own series, so that only the
    small job description and the results travel over the network.
    """
    seed, count, length = job
    return test_series(make_series(count, length, seed))


def implied_vols(table: Array) -> Array:
    """implied_volatility of each row of an option table."""
    iv = _cpp_core.implied_volatility
    return np.array([iv(p, f, k, t, q) for p, f, k, t, q in table.tolist()])


def chunks(data: Array, count: int) -> list[Array]:
    return [c for c in np.array_split(data, count) if len(c)]


def run_on_cluster(client: Any, fn: Callable[[Array], Array], data: Array,
                   pieces: int) -> Array:
    """fn over chunks of data on the cluster, results stacked in order."""
    futures = client.map(fn, client.scatter(chunks(data, pieces)), pure=False)
    return np.concatenate(client.gather(futures))


def start_cluster(workers: int) -> tuple[Any, Any]:
    from dask.distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return cluster, Client(cluster)


def main() -> None:
    require_examples_extra("dask", "distributed", "scipy")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--series", type=int, default=8000)
    parser.add_argument("--length", type=int, default=2500)
    parser.add_argument("--options", type=int, default=1_000_000)
    args = parser.parse_args()

    chunks_per_worker = 8
    pieces = chunks_per_worker * args.workers
    per_job = -(-args.series // pieces)
    jobs = [(seed, min(per_job, args.series - seed * per_job), args.length)
            for seed in range(pieces) if seed * per_job < args.series]
    print(f"Testing {args.series} series of {args.length} points; "
          f"implied volatilities of {args.options:,} option prices", flush=True)
    table, _ = make_option_table(args.options)

    cluster, client = start_cluster(args.workers)
    try:
        client.gather(client.map(test_generated, jobs[:args.workers], pure=False))  # warm up
        start = time.perf_counter()
        serial = np.concatenate([test_generated(job) for job in jobs])
        one = time.perf_counter() - start
        start = time.perf_counter()
        parallel = np.concatenate(client.gather(client.map(test_generated, jobs, pure=False)))
        report("ADF + KPSS tests", one, time.perf_counter() - start, args.workers,
               np.array_equal(serial, parallel, equal_nan=True))

        run_on_cluster(client, implied_vols, table[: len(table) // 50], args.workers)  # warm up
        start = time.perf_counter()
        serial = implied_vols(table)
        one = time.perf_counter() - start
        start = time.perf_counter()
        parallel = run_on_cluster(client, implied_vols, table, pieces)
        report("implied volatilities", one, time.perf_counter() - start, args.workers,
               np.array_equal(serial, parallel, equal_nan=True))
    finally:
        client.close()
        cluster.close()


def report(title: str, one: float, many: float, workers: int, same: bool) -> None:
    print(f"{title:<22} one process {one:6.2f} s   {workers} workers {many:6.2f} s"
          f"   speed-up {one / many:4.2f}x   identical results: {same}", flush=True)


if __name__ == "__main__":
    main()
