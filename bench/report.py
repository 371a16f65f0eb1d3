"""Collect the rows the benchmark scripts saved into one Markdown table.

Writes build/bench/table.md and replaces the table in README.md between its
bench markers. Every ratio is reference time / our time, both measured in
the same run of the same script.
"""
import datetime
import importlib.metadata
import json
import os
import pathlib
import platform
import re

from bench.common import RESULTS, ROOT

PEERS = ["numpy", "scipy", "statsmodels", "arch", "QuantLib", "pybind11"]


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, {platform.system()} {platform.release()}"


def versions():
    found = [f"Python {platform.python_version()}"]
    for name in PEERS:
        try:
            found.append(f"{name} {importlib.metadata.version(name)}")
        except importlib.metadata.PackageNotFoundError:
            pass
    return ", ".join(found)


def table():
    lines = [
        f"Measured {datetime.date.today()} on {machine()}; {versions()}.",
        "Ratio = reference time / our time in the same run (above 1: we are faster;",
        "against a floor, the share of a call that the floor alone costs).",
        "",
        "| benchmark | case | ours | reference | reference time | ratio | target |",
        "|---|---|---:|---|---:|---:|---|",
    ]
    for path in sorted(RESULTS.glob("*.json")):
        for row in json.loads(path.read_text()):
            lines.append(
                f"| {path.stem} | {row['case']} | {format_time(row['ours_s'])} | "
                f"{row['reference']} | {format_time(row['reference_s'])} | {row['ratio']:.2f} | "
                f"{target_cell(row)} |")
    return "\n".join(lines) + "\n"


def target_cell(row):
    """The target and whether this run met it: '>= 3x met', '>= 3x missed'."""
    target = row.get("target")
    if not target:
        return ""
    return f"{target} {'met' if row['met'] else 'missed'}"


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main():
    text = table()
    (RESULTS / "table.md").write_text(text)
    readme = ROOT / "README.md"
    body = readme.read_text()
    block = f"<!-- bench:start -->\n{text}<!-- bench:end -->"
    body, count = re.subn(r"<!-- bench:start -->.*?<!-- bench:end -->", lambda _: block, body,
                          flags=re.S)
    if count:
        readme.write_text(body)
    print(text)


if __name__ == "__main__":
    main()
