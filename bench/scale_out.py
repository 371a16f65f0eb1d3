"""A cointegration screen on a Dask cluster of worker processes.

- A screen of 3,540 ordered pairs (60 series) x 1,500 days on 2 worker
  processes against one process; both on one thread each (cpp_core on one
  thread too), so the ratio is what the cluster adds.
- The scheduler's share of a 100,000-pair screen: the workers' busy time
  (the tasks' own compute time, from dask's task stream) against their wall
  time; the ratio is busy / (workers x wall), so 0.95 is a 5% share.

Also prints the per-task costs the sizing note in docs/scale_out.md uses.
"""
import sys
import time

import numpy as np

import cpp_core

from .common import Report

sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parent.parent / "examples"))
import scale_out  # noqa: E402


def screen_time(Y, pairs, chunk, client=None):
    import dask
    import dask.array as da

    lazy = cpp_core.coint_pairs(Y, da.from_array(pairs, chunks=(chunk, 2)), axis=0).pvalue
    start = time.perf_counter()
    if client is None:
        with dask.config.set(scheduler="sync"):
            lazy.compute()
    else:
        lazy.compute()
    return time.perf_counter() - start


def sizing_costs(client):
    """The per-task costs of the sizing note: a quote, a fit, and an empty
    task's round trip through the scheduler."""
    quotes = scale_out.make_quotes(200_000)
    start = time.perf_counter()
    scale_out.vols_and_greeks(quotes)
    per_quote = (time.perf_counter() - start) / len(quotes)
    history = scale_out.make_history(2, 5)
    groups = [g for _, g in history.groupby(["underlying", "day"])]
    start = time.perf_counter()
    for group in groups:
        scale_out.fit(group)
    per_fit = (time.perf_counter() - start) / len(groups)
    futures = client.map(lambda i: i, range(2000), pure=False)
    start = time.perf_counter()
    client.gather(futures)
    futures = client.map(lambda i: i + 1, range(2000), pure=False)
    start = time.perf_counter()
    client.gather(futures)
    per_task = (time.perf_counter() - start) / 2000
    print(f"  a quote (screen, vol, 4 Greeks): {per_quote * 1e9:.0f} ns; a Heston fit of 27 "
          f"quotes: {per_fit * 1e3:.0f} ms; an empty task through the scheduler: "
          f"{per_task * 1e3:.2f} ms")


def main():
    from distributed import get_task_stream

    report = Report("scale_out")
    print("scale_out: seconds per whole job; ratio = reference time / ours")
    workers = 2
    cpp_core.set_num_threads(1)
    Y = scale_out.make_panel(1500, 60)
    pairs = scale_out.all_pairs(60)
    cluster, client = scale_out.start_cluster(workers)
    try:
        screen_time(Y, pairs[:200], 100, client)  # the workers import and warm up
        cluster_s = min(screen_time(Y, pairs, 3540 // (4 * workers) + 1, client)
                        for _ in range(3))
        one_s = min(screen_time(Y, pairs, 3540 // (4 * workers) + 1) for _ in range(3))
        report.record(f"screen 3,540 pairs x 1,500 days, {workers} workers", cluster_s,
                      "one process", one_s, ">= 1.6x")
        per_pair = one_s / len(pairs)
        print(f"  a pair of 1,500 days: {per_pair * 1e6:.0f} us on one thread")

        big = np.resize(pairs, (100_000, 2))
        chunk = 5_000
        with get_task_stream(client) as stream:
            wall = screen_time(Y, big, chunk, client)
        busy = sum(stop - start for task in stream.data for action, start, stop in
                   ((s["action"], s["start"], s["stop"]) for s in task["startstops"])
                   if action == "compute")
        tasks = len(stream.data)
        report.record(f"100,000-pair screen, chunks of {chunk:,}: busy share", wall,
                      f"busy time / {workers}", busy / workers, ">= 0.95")
        print(f"  {tasks} tasks; scheduler and transfer per task "
              f"{(workers * wall - busy) / tasks * 1e3:.1f} ms")
        sizing_costs(client)
    finally:
        client.close()
        cluster.close()
    report.save()


if __name__ == "__main__":
    main()
