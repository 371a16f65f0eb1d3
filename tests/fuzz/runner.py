"""The parent of a fuzz run: it hands blocks of call indices to long-lived
child workers, and tells a crash (the child died), a hang (no answer within
the time limit: the child is killed) and a leak (resident memory that keeps
growing after warm-up) from an ordinary answer. After a crash or a hang it
records the call, starts a new child and carries on after that call.
"""
from __future__ import annotations

import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter, defaultdict
from dataclasses import dataclass, field
from typing import Any

PACKAGE = __package__ or "fuzz"
# The directory that holds the package, whichever name it is imported under
# (tests.fuzz by `make fuzz`, fuzz by pytest).
PACKAGE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), *[".."] * PACKAGE.count(".") + [".."]))
BLOCK = 50  # calls handed out at once; a crash costs at most a restart
STARTUP_SECONDS = 120.0  # first import of NumPy, pandas and SciPy on a loaded machine


@dataclass
class Settings:
    calls: int = 1500
    seed: int = 1
    jobs: int = 2
    timeout: float = 5.0  # seconds one call may take before it is a hang
    table: str = f"{PACKAGE}.calls"
    warm_up: int = 2000  # calls of a child before its memory is taken as settled
    leak_window: int = 500  # calls over which the floor of a measure of memory is read
    leak_mb: float = 10.0  # growth per 10,000 calls that counts as a leak
    leak_blocks: float = 10000.0  # growth of Python's allocated blocks, the same
    leak_calls: int = 5000  # calls after warm-up a child needs before its growth is judged
    # Resident memory the pool's threads may add by touching more of their
    # stacks as work lands on them (up to 8 threads of 8 MiB): bounded, so
    # not a leak. The C heap and Python's blocks have no such allowance.
    stack_allowance_mb: float = 64.0
    start: int = 0


@dataclass
class Finding:
    kind: str  # crash, hang, leak, unclear
    function: str
    what: str
    index: int | None = None
    count: int = 1
    detail: str = ""


@dataclass
class Life:
    """One child's answers in order: the function, and its memory after the
    call (resident kB, C heap kB, Python's allocated blocks)."""
    functions: list[str] = field(default_factory=list)
    memory: list[tuple[int, int, int]] = field(default_factory=list)


class Child:
    def __init__(self, settings: Settings):
        self.stderr = tempfile.TemporaryFile()
        env = dict(os.environ)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, env.get("PYTHONPATH")]))
        self.process = subprocess.Popen(
            [sys.executable, "-m", f"{PACKAGE}.worker", "--table", settings.table,
             "--seed", str(settings.seed)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=env,
            start_new_session=True)
        assert self.process.stdout is not None
        self.fd = self.process.stdout.fileno()
        self.buffer = b""
        self.block: tuple[int, int] | None = None  # (next index, stop)
        self.since = time.monotonic()
        self.life = Life()
        self.ready = False

    def send(self, start: int, stop: int) -> None:
        assert self.process.stdin is not None
        self.block = (start, stop)
        self.since = time.monotonic()
        try:
            self.process.stdin.write(f"{start} {stop}\n".encode())
            self.process.stdin.flush()
        except BrokenPipeError:  # died while idle: reading finds the end of its stream
            pass

    def lines(self) -> list[bytes] | None:
        """The complete lines available now; None at end of stream."""
        chunk = os.read(self.fd, 1 << 16)
        if not chunk:
            return None
        self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\n")
        return complete

    def stop(self) -> int:
        """Kill the child (and anything it started); its exit status."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        return self.process.wait()

    def stderr_text(self, start: int | None = None, stop: int | None = None) -> str:
        self.stderr.seek(0, os.SEEK_END)
        size = self.stderr.tell()
        if start is None:
            start = max(0, size - 600)
        self.stderr.seek(start)
        return self.stderr.read((stop or size) - start).decode(errors="replace").strip()


def _exit_reason(status: int) -> str:
    if status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return f"exit status {status}"


class Run:
    def __init__(self, settings: Settings):
        self.settings = settings
        self.pending: list[tuple[int, int]] = [
            (i, min(i + BLOCK, settings.start + settings.calls))
            for i in range(settings.start, settings.start + settings.calls, BLOCK)]
        self.outcomes: Counter[str] = Counter()
        self.by_function: defaultdict[str, Counter[str]] = defaultdict(Counter)
        self.findings: dict[tuple[str, str, str], Finding] = {}
        self.lives: list[Life] = []
        self.slowest: list[tuple[float, int, str]] = []
        self.known: Counter[str] = Counter()

    # -- findings -----------------------------------------------------------------------
    def note(self, kind: str, function: str, what: str, index: int | None, detail: str = "") -> None:
        key = (kind, function, _shape_of(what))
        if key in self.findings:
            self.findings[key].count += 1
        else:
            self.findings[key] = Finding(kind, function, what, index, 1, detail)

    def describe(self, index: int) -> str:
        table = __import__(self.settings.table, fromlist=["generate"])
        try:
            return repr(table.generate(self.settings.seed, index))
        except Exception as error:
            return f"<cannot rebuild call {index}: {error!r}>"

    def function_of(self, index: int) -> str:
        table = __import__(self.settings.table, fromlist=["generate"])
        try:
            return str(table.generate(self.settings.seed, index).name)
        except Exception:
            return "?"

    # -- answers ------------------------------------------------------------------------
    def answer(self, child: Child, line: bytes) -> None:
        if not child.ready:
            child.ready = line == b"ready"
            return
        record: dict[str, Any] = json.loads(line)
        index, function, outcome = record["i"], record["f"], record["o"]
        assert child.block is not None and index == child.block[0], (index, child.block)
        child.block = (index + 1, child.block[1]) if index + 1 < child.block[1] else None
        child.since = time.monotonic()
        self.outcomes[outcome] += 1
        self.by_function[function][outcome] += 1
        child.life.functions.append(function)
        child.life.memory.append(tuple(record["r"]))
        if outcome == "known":
            self.known[record["m"]] += 1
        elif outcome == "unclear":
            self.note("unclear", function, f"{record['t']} ({record['why']}): {record['m']}", index)
        elif outcome in ("fatal", "generator"):
            self.note("crash" if outcome == "fatal" else "generator", function,
                      f"{record['t']} raised: {record['m']}", index)
        if "w" in record:
            self.note("unclear", function, "warning " + "; ".join(record["w"]), index)
        if "e" in record:
            printed = child.stderr_text(*record["e"])[:300]
            self.note("unclear", function, "prints (stdout or stderr): " + printed, index)
        if record.get("s", 0.0) > 1.0:
            self.slowest.append((record["s"], index, function))

    def lost(self, child: Child, kind: str) -> None:
        """The child died (crash) or was killed (hang) on its next call."""
        status = child.stop()
        assert child.block is not None
        index, stop = child.block
        function = self.function_of(index)
        if kind == "crash":
            what = _exit_reason(status)
            detail = child.stderr_text()
        else:
            what = f"no answer within {self.settings.timeout:g} s"
            detail = ""
        self.outcomes[kind] += 1
        self.by_function[function][kind] += 1
        self.note(kind, function, what, index, detail)
        if index + 1 < stop:
            self.pending.insert(0, (index + 1, stop))
        child.block = None

    # -- the loop -----------------------------------------------------------------------
    def start_child(self) -> Child:
        child = Child(self.settings)
        deadline = time.monotonic() + STARTUP_SECONDS
        while not child.ready:
            ready, _, _ = select.select([child.fd], [], [], max(0.0, deadline - time.monotonic()))
            lines = child.lines() if ready else None
            if lines is None:
                status = child.stop()
                raise RuntimeError(f"fuzz worker failed to start ({_exit_reason(status)}):\n"
                                   + child.stderr_text())
            for line in lines:
                self.answer(child, line)
        self.lives.append(child.life)
        return child

    def go(self) -> Report:
        began = time.monotonic()
        children = [self.start_child() for _ in range(max(1, self.settings.jobs))]
        try:
            while True:
                for child in children:
                    if child.block is None and self.pending:
                        child.send(*self.pending.pop(0))
                busy = [c for c in children if c.block is not None]
                if not busy:
                    break
                ready, _, _ = select.select([c.fd for c in busy], [], [], 0.2)
                for child in busy:
                    if child.fd in ready:
                        lines = child.lines()
                        if lines is None:
                            self.lost(child, "crash")
                        else:
                            for line in lines:
                                self.answer(child, line)
                    elif time.monotonic() - child.since > self.settings.timeout:
                        self.lost(child, "hang")
                for k, child in enumerate(children):
                    if child.process.returncode is not None:  # lost: a fresh one takes its place
                        children[k] = self.start_child()
        finally:
            for child in children:
                child.stop()
        return Report(self, time.monotonic() - began)


def _shape_of(message: str) -> str:
    """A message with its numbers and quoted values blanked, so one fault
    met with many values is counted once."""
    text = re.sub(r"'[^']*'|\"[^\"]*\"", "'…'", message)
    text = re.sub(r"[-+]?\d[\d.,e+-]*", "#", text)
    return text[:160]


#: The memory a child reports after each call, in order, with the threshold
#: of growth per 10,000 calls (after warm-up) that counts as a leak: of
#: resident memory and of the C heap in MB, of Python's allocated blocks (an
#: object that is never released holds at least one).
MEASURES = ("resident", "C heap", "Python blocks")


@dataclass
class Report:
    run: Run
    seconds: float

    def __post_init__(self) -> None:
        self.leaks: list[Finding] = []
        self.growth: dict[str, float] = {}  # per 1,000 calls, over every settled child
        self._judge_memory()

    def _judge_memory(self) -> None:
        """Per child and measure, the floor just after warm-up against the
        floor over its last calls (floors, so that one call's large transient
        allocation does not count), and the functions whose calls it grew
        across."""
        s = self.run.settings
        thresholds = (s.leak_mb * 1024, s.leak_mb * 1024, s.leak_blocks)
        grown = [0.0] * len(MEASURES)
        settled_calls = 0
        for life in self.run.lives:
            n = len(life.memory)
            # The second half of a long life: by then the pool's threads have
            # touched their stacks and each arena has reached its working size.
            settled = max(s.warm_up, n // 2)
            if n < settled + 2 * s.leak_window:
                continue
            calls = n - s.leak_window - settled
            settled_calls += calls
            for m, name in enumerate(MEASURES):
                early = min(r[m] for r in life.memory[settled: settled + s.leak_window])
                late = min(r[m] for r in life.memory[n - s.leak_window:])
                grown[m] += late - early
                excess = late - early - (s.stack_allowance_mb * 1024 if m == 0 else 0)
                per_10000 = excess * 10000.0 / calls
                if calls < s.leak_calls or per_10000 <= thresholds[m]:
                    continue
                by_function: defaultdict[str, int] = defaultdict(int)
                for i in range(settled + 1, n):
                    by_function[life.functions[i]] += life.memory[i][m] - life.memory[i - 1][m]
                top = sorted(by_function.items(), key=lambda item: -item[1])[:3]
                unit = "blocks" if m == 2 else "MB"
                scale = 1.0 if m == 2 else 1 / 1024.0
                blamed = ", ".join(f"{f} {v * scale:+.1f}" for f, v in top)
                self.leaks.append(Finding(
                    "leak", top[0][0], f"{name} grows {per_10000 * scale:.1f} {unit} per 10,000 calls "
                    f"over {calls} calls (growth by function, {unit}: {blamed})"))
        if settled_calls:
            self.growth = {name: round(1000.0 * g / settled_calls, 1) for name, g in zip(MEASURES, grown)}

    @property
    def calls(self) -> int:
        return sum(self.run.outcomes.values())

    def count(self, kind: str) -> int:
        return sum(f.count for f in self.findings(kind))

    def findings(self, kind: str) -> list[Finding]:
        if kind == "leak":
            return self.leaks
        return [f for f in self.run.findings.values() if f.kind == kind]

    @property
    def failed(self) -> bool:
        return any(self.findings(kind) for kind in ("crash", "hang", "leak", "generator"))

    def figures(self) -> dict[str, Any]:
        return {
            "seed": self.run.settings.seed,
            "calls": self.calls,
            "crashes": self.count("crash"),
            "hangs": self.count("hang"),
            "leaks": len(self.leaks),
            "unclear": self.count("unclear"),
            "skipped as known": sum(self.run.known.values()),
            "seconds": round(self.seconds, 1),
            "calls/s": round(self.calls / self.seconds, 1) if self.seconds else 0.0,
            "growth per 1,000 calls after warm-up (kB, kB, blocks)": self.growth or None,
            "outcomes": dict(self.run.outcomes),
            "by function": {f: dict(c) for f, c in sorted(self.run.by_function.items())},
        }

    def text(self) -> str:
        seed = self.run.settings.seed
        figures = self.figures()
        by_function = figures.pop("by function")
        lines = [f"{k}: {v}" for k, v in figures.items()]
        for function, outcomes in by_function.items():
            lines.append(f"  {function}: " + ", ".join(f"{k} {n}" for k, n in sorted(outcomes.items())))
        for kind in ("crash", "hang", "leak", "generator", "unclear"):
            for f in sorted(self.findings(kind), key=lambda f: (f.function, f.what)):
                lines.append(f"\n{kind.upper()} in {f.function} ({f.count}x): {f.what}")
                if f.index is not None:
                    lines.append(f"  first at call {seed}:{f.index}: {self.run.describe(f.index)}")
                if f.detail:
                    lines.append("  stderr: " + f.detail[-400:].replace("\n", "\n          "))
        for fault, n in sorted(self.run.known.items()):
            lines.append(f"\nskipped {n} calls of a known fault: {fault}")
        for seconds, index, function in sorted(self.run.slowest, reverse=True)[:5]:
            lines.append(f"slow: {function} took {seconds:.1f} s at call {seed}:{index}")
        return "\n".join(lines)


def fuzz(settings: Settings) -> Report:
    return Run(settings).go()
