"""Progress bars of long panels, screens and fits (``progress=True``).

A tqdm bar when tqdm is installed, nothing otherwise. The compiled panels
report the items they finished every 50 ms, from the same wake-up that lets
Ctrl-C through; a fit reports each evaluation of its residuals.
"""
from __future__ import annotations

import contextlib
import contextvars
import importlib
from collections.abc import Callable, Iterator

Report = Callable[[int], object]

# The report of the fit running in this context, if it shows progress.
_fit_report: contextvars.ContextVar[Report | None] = contextvars.ContextVar(
    "cpp_core_fit_report", default=None)


# What a call without progress enters: nothing to set up, so a short call
# pays no more than a with statement.
_NO_PROGRESS: contextlib.AbstractContextManager[Report | None] = contextlib.nullcontext(None)


def progress_bar(enabled: bool, total: int, description: str
                 ) -> contextlib.AbstractContextManager[Report | None]:
    """A report(items finished since the last report) that moves a tqdm bar of
    `total` items, or None when `enabled` is false or tqdm is missing. The
    bar is filled on success and closed either way."""
    return _tqdm_bar(total, description) if enabled else _NO_PROGRESS


@contextlib.contextmanager
def _tqdm_bar(total: int, description: str) -> Iterator[Report | None]:
    try:
        tqdm = importlib.import_module("tqdm")
    except ImportError:
        yield None
        return
    bar = tqdm.tqdm(total=total, desc=description)
    shown = 0

    def report(items: int) -> None:
        nonlocal shown
        items = min(items, total - shown)
        if items > 0:
            shown += items
            bar.update(items)

    try:
        yield report
        report(total - shown)
    finally:
        bar.close()


@contextlib.contextmanager
def fit_progress(enabled: bool, total: int, description: str) -> Iterator[None]:
    """Shows the evaluations of the fits run inside, out of `total`."""
    with progress_bar(enabled, total, description) as report:
        token = _fit_report.set(report)
        try:
            yield
        finally:
            _fit_report.reset(token)


def fit_report() -> Report | None:
    """The report of the fits running in this context (None: no progress),
    for a compiled fit to call with the evaluations it finished."""
    return _fit_report.get()


def fit_evaluated() -> None:
    """One evaluation of a fit's residuals done."""
    report = _fit_report.get()
    if report is not None:
        report(1)
