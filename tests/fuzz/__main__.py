"""Command line of the fuzz harness (`make fuzz` runs it from the repository
root as ``python -m tests.fuzz``).

    python -m tests.fuzz --calls 100000 --seed 7 --jobs 2
    python -m tests.fuzz --show 7:1234      # the call, rebuilt, every value in full
    python -m tests.fuzz --replay 7:1234    # run it here, in this process

Exits with status 1 when the run found a crash, a hang or a leak.
"""
from __future__ import annotations

import argparse
import importlib
import json
import sys
import traceback

from .runner import Settings, fuzz


def _call_at(table: str, where: str) -> object:
    seed, index = (int(part) for part in where.split(":"))
    return importlib.import_module(table).generate(seed, index)


def main() -> int:
    defaults = Settings()
    parser = argparse.ArgumentParser(prog="python -m tests.fuzz", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=defaults.calls)
    parser.add_argument("--seed", type=int, default=defaults.seed)
    parser.add_argument("--jobs", type=int, default=defaults.jobs)
    parser.add_argument("--timeout", type=float, default=defaults.timeout,
                        help="seconds a call may take before it counts as a hang")
    parser.add_argument("--leak-mb", type=float, default=defaults.leak_mb,
                        help="resident growth per 10,000 calls that counts as a leak")
    parser.add_argument("--table", default=defaults.table, help=argparse.SUPPRESS)
    parser.add_argument("--json", help="also write the figures and findings to this file")
    parser.add_argument("--show", metavar="SEED:INDEX", help="print one call and exit")
    parser.add_argument("--replay", metavar="SEED:INDEX", help="run one call in this process")
    options = parser.parse_args()

    if options.show or options.replay:
        call = _call_at(options.table, options.show or options.replay)
        print(call.describe(full=bool(options.show)))  # type: ignore[attr-defined]
        if options.replay:
            table = importlib.import_module(options.table)
            try:
                print("returned", repr(table.run(call))[:2000])
            except Exception:
                traceback.print_exc()
        return 0

    report = fuzz(Settings(calls=options.calls, seed=options.seed, jobs=options.jobs,
                           timeout=options.timeout, leak_mb=options.leak_mb, table=options.table))
    print(report.text())
    if options.json:
        with open(options.json, "w") as out:
            json.dump({"figures": report.figures(),
                       "findings": [vars(f) for kind in ("crash", "hang", "leak", "generator", "unclear")
                                    for f in report.findings(kind)]}, out, indent=1, default=str)
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
