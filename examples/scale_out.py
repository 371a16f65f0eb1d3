"""Scale-out of cpp_core on a Dask cluster of worker processes.

Three jobs that outgrow one machine, each run in one process and then on a
LocalCluster, with the results compared bit for bit:

- a cointegration screen: coint_pairs over every ordered pair of a panel of
  price series, a task per chunk of pairs, the panel sent to each worker once;
- a quote history: quote screens, implied volatilities and Greeks of a
  dask DataFrame of option quotes, a task per partition;
- a calibration history: a Heston fit per (underlying, day), a task per group.

"One process" is cpp_core on one thread, and each worker is a process with
one thread and cpp_core on one thread, so the speed-up is what the cluster
adds; on one machine cpp_core's own threads give the same without a
cluster (see docs/scale_out.md).

    .venv/bin/python examples/scale_out.py [--workers 2]
"""
from __future__ import annotations

import argparse
import logging
import time
from collections.abc import Callable
from typing import Any

import numpy as np
import numpy.typing as npt

import cpp_core
from extras import require_examples_extra

Array = npt.NDArray[np.float64]
GREEK_COLUMNS = ("status", "vol", "delta", "gamma", "vega")
FIT_COLUMNS = ("v0", "kappa", "theta", "sigma", "rho", "rmse")


# ---------------------------------------------------------------- the data
def make_panel(days: int, series: int, seed: int = 1) -> Array:
    """Random-walk prices, a column per series, every fifth series
    cointegrated with the one before it."""
    rng = np.random.default_rng(seed)
    Y = 100.0 + np.cumsum(rng.standard_normal((days, series)), axis=0)
    Y[:, 1::5] = 0.8 * Y[:, 0::5][:, : Y[:, 1::5].shape[1]] + rng.standard_normal(
        (days, Y[:, 1::5].shape[1]))
    return Y


def all_pairs(series: int) -> npt.NDArray[np.int64]:
    i, j = np.nonzero(~np.eye(series, dtype=bool))
    return np.column_stack([i, j]).astype(np.int64)


def make_quotes(rows: int, seed: int = 2) -> Any:
    """A history of option quotes (pandas DataFrame): forward, strike,
    expiry, discount, is_call and a discounted Black price."""
    import pandas as pd

    rng = np.random.default_rng(seed)
    forward = rng.uniform(50.0, 5000.0, rows)
    expiry = np.exp(rng.uniform(np.log(1 / 365), np.log(3.0), rows))
    vol = rng.uniform(0.08, 0.8, rows)
    strike = forward * np.exp(vol * np.sqrt(expiry) * rng.uniform(-2.5, 2.5, rows))
    discount = np.exp(-0.04 * expiry)
    is_call = rng.random(rows) < 0.5
    price = cpp_core.black_price(forward, strike, expiry, vol, is_call, discount=discount)
    return pd.DataFrame({"forward": forward, "strike": strike, "expiry": expiry,
                         "discount": discount, "is_call": is_call, "price": price})


def vols_and_greeks(part: Any) -> Any:
    """Quote status, implied volatility and Greeks of one partition of quotes."""
    import pandas as pd

    F, K, T, D, calls = part.forward, part.strike, part.expiry, part.discount, part.is_call
    vol = cpp_core.implied_volatility(part.price, F, K, T, calls, discount=D)
    return pd.DataFrame({
        "status": cpp_core.quote_status(part.price, F, K, T, calls, discount=D),
        "vol": vol,
        "delta": cpp_core.black_delta(F, K, T, vol, calls, discount=D),
        "gamma": cpp_core.black_gamma(F, K, T, vol, discount=D),
        "vega": cpp_core.black_vega(F, K, T, vol, discount=D)})


def greeks_meta() -> Any:
    import pandas as pd

    return pd.DataFrame({name: pd.Series(dtype="int8" if name == "status" else float)
                         for name in GREEK_COLUMNS})


def make_history(underlyings: int, days: int, seed: int = 3) -> Any:
    """Heston volatility surfaces (3 expiries x 9 strikes) of several
    underlyings over several days, a row per quote."""
    import pandas as pd

    rng = np.random.default_rng(seed)
    T = np.repeat([0.25, 0.5, 1.0], 9)
    frames = []
    for u in range(underlyings):
        spot = rng.uniform(50.0, 5000.0)
        for day in range(days):
            theta = rng.uniform(0.03, 0.06)
            K = spot * np.exp(np.tile(np.linspace(-0.3, 0.3, 9), 3))
            price = cpp_core.heston_price(spot, K, T, 0.04, 0.04, 2.0, theta, 0.5, -0.7,
                                          dividend=0.015)
            F, D = spot * np.exp(0.025 * T), np.exp(-0.04 * T)
            frames.append(pd.DataFrame({
                "underlying": f"U{u:03d}", "day": day, "spot": spot, "strike": K, "expiry": T,
                "rate": 0.04, "dividend": 0.015,
                "vol": cpp_core.implied_volatility(price, F, K, T, discount=D)}))
            spot *= float(np.exp(0.01 * rng.standard_normal()))
    return pd.concat(frames, ignore_index=True)


def fit(group: Any) -> Any:
    """A Heston fit of one (underlying, day) group of quotes, as a row. The
    quotes are sorted first: a shuffle delivers a group's rows in any order,
    and the fit's sums, hence its last bits, follow the order of the rows."""
    import pandas as pd

    group = group.sort_values(["expiry", "strike"])
    r = cpp_core.calibrate_heston(float(group.spot.iloc[0]), group.rate, group.strike,
                                  group.expiry, group.vol, dividend=group.dividend)
    return pd.Series({**r.params, "rmse": r.rmse, "success": r.success})


def fit_meta() -> Any:
    import pandas as pd

    return pd.DataFrame({**{c: pd.Series(dtype=float) for c in FIT_COLUMNS},
                         "success": pd.Series(dtype=bool)})


# ---------------------------------------------------------------- the jobs
def screen(Y: Array, pairs: Any, chunk: int) -> Any:
    """p-values of coint_pairs over `pairs`, lazily in chunks of pairs."""
    import dask.array as da

    return cpp_core.coint_pairs(Y, da.from_array(pairs, chunks=(chunk, 2)), axis=0).pvalue


def quote_history(quotes: Any, partitions: int) -> Any:
    import dask.dataframe as dd

    return dd.from_pandas(quotes, npartitions=partitions).map_partitions(
        vols_and_greeks, meta=greeks_meta())


def calibration_history(history: Any, partitions: int) -> Any:
    import dask.dataframe as dd

    return dd.from_pandas(history, npartitions=partitions).groupby(
        ["underlying", "day"]).apply(fit, meta=fit_meta(), include_groups=False)


def start_cluster(workers: int) -> tuple[Any, Any]:
    """A LocalCluster of single-threaded worker processes, cpp_core on one
    thread in each."""
    from dask.distributed import Client, LocalCluster

    # the shuffle's routine notices of each groupby are not news
    logging.getLogger("distributed.shuffle").setLevel(logging.ERROR)
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, env={"CPP_CORE_NUM_THREADS": "1"})
    return cluster, Client(cluster)


def timed(compute: Callable[[], Any]) -> tuple[Any, float]:
    start = time.perf_counter()
    result = compute()
    return result, time.perf_counter() - start


def computed(job: Callable[[], Any]) -> Any:
    """The job's lazy result, computed by the current scheduler."""
    return job().compute()


def same(a: Any, b: Any) -> bool:
    """Bit-identical arrays or DataFrames (NaN equal to NaN)."""
    if hasattr(a, "sort_index"):
        a, b = a.sort_index(), b.sort_index()
        # (labels compared as values: dask keeps strings as pyarrow strings)
        return a.index.tolist() == b.index.tolist() and all(
            same(a[c].to_numpy(dtype=float), b[c].to_numpy(dtype=float)) for c in a.columns)
    x, y = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return x.shape == y.shape and bool(np.array_equal(x.view(np.int64), y.view(np.int64)))


def main() -> None:
    require_examples_extra("dask", "distributed", "pandas", "scipy")
    import dask

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--series", type=int, default=60, help="series in the screen")
    parser.add_argument("--days", type=int, default=1500)
    parser.add_argument("--quotes", type=int, default=2_000_000)
    parser.add_argument("--fits", type=int, default=40, help="(underlying, day) groups")
    args = parser.parse_args()

    Y = make_panel(args.days, args.series)
    pairs = all_pairs(args.series)
    quotes = make_quotes(args.quotes)
    history = make_history(max(1, args.fits // 10), min(10, args.fits))
    pieces = 4 * args.workers
    jobs: list[tuple[str, Callable[[], Any]]] = [
        (f"screen of {len(pairs):,} pairs x {args.days} days",
         lambda: screen(Y, pairs, -(-len(pairs) // pieces))),
        (f"{len(quotes):,} quotes: screen, vols, Greeks",
         lambda: quote_history(quotes, pieces)),
        (f"{history.groupby(['underlying', 'day']).ngroups} Heston fits",
         lambda: calibration_history(history, pieces)),
    ]
    print(f"cpp_core on {args.workers} worker processes against one process (one thread each)")
    cpp_core.set_num_threads(1)
    cluster, client = start_cluster(args.workers)
    try:
        for title, job in jobs:
            # one process, one thread (a shuffle by tasks: p2p needs the cluster)
            with dask.config.set({"scheduler": "sync", "dataframe.shuffle.method": "tasks"}):
                serial, one = timed(lambda: computed(job))
            computed(job)  # the workers import and warm up
            parallel, many = timed(lambda: computed(job))
            print(f"  {title:<40} one process {one:6.2f} s   {args.workers} workers "
                  f"{many:6.2f} s   speed-up {one / many:4.2f}x   "
                  f"identical results: {same(serial, parallel)}", flush=True)
    finally:
        client.close()
        cluster.close()


if __name__ == "__main__":
    main()
