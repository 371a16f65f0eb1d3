"""Shared timing and reporting for the benchmark scripts.

Every figure is a ratio against a peer or a floor measured in the same run:
absolute times on shared machines drift. Each script records its rows with
`record`, which also writes them to build/bench/<module>.json for `make bench`.
"""
import json
import pathlib
import re
import statistics
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
RESULTS = ROOT / "build" / "bench"


def median_time(fn, *, repeat=7, number=None, min_time=0.05):
    """Median seconds per call of fn() over `repeat` batches of `number` calls.

    When `number` is not given it grows until one batch takes `min_time`.
    """
    if number is None:
        number = 1
        while True:
            start = time.perf_counter()
            for _ in range(number):
                fn()
            if time.perf_counter() - start >= min_time:
                break
            number *= 2
    samples = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        samples.append((time.perf_counter() - start) / number)
    return statistics.median(samples)


def best_of_rounds(*fns, rounds=3, repeat=5, min_time=0.05):
    """Per function, the best over `rounds` of a median time, the rounds of all
    functions interleaved: the machine is shared, and a burst of load should
    not land on one side only."""
    best = [float("inf")] * len(fns)
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            best[i] = min(best[i], median_time(fn, repeat=repeat, min_time=min_time))
    return best


def target_met(target, ratio):
    """Whether a ratio meets a target such as '>= 3x' or '<= 0.5', or None when
    there is no target."""
    if not target:
        return None
    match = re.match(r"\s*(>=|<=)\s*([0-9.]+)", target)
    if not match:
        raise ValueError(f"target {target!r} is not '>= number' or '<= number'")
    bound = float(match.group(2))
    return ratio >= bound if match.group(1) == ">=" else ratio <= bound


class Report:
    """Rows of (case, ours, reference, seconds) and their ratios, printed and saved."""

    def __init__(self, script):
        self.script = script
        self.rows = []

    def record(self, case, ours_s, reference, reference_s, target=None):
        """`target` is a short text such as '<= 2x' for the printed table."""
        ratio = reference_s / ours_s
        row = dict(case=case, ours_s=ours_s, reference=reference, reference_s=reference_s,
                   ratio=ratio, target=target, met=target_met(target, ratio))
        self.rows.append(row)
        print(f"  {case:<44} ours {ours_s * 1e6:11.3f} us   {reference:<28} "
              f"{reference_s * 1e6:11.3f} us   ratio {reference_s / ours_s:9.2f}"
              + (f"   target {target}: {'met' if row['met'] else 'MISSED'}" if target else ""),
              flush=True)

    def save(self):
        RESULTS.mkdir(parents=True, exist_ok=True)
        (RESULTS / f"{self.script}.json").write_text(json.dumps(self.rows, indent=1))


def process_time_per_call(fn, repeat=15):
    """The least CPU seconds of the whole process (every thread) one call of
    fn() took, over `repeat` calls."""
    least = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        fn()
        least = min(least, time.process_time() - start)
    return least
