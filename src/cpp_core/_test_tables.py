"""The table forms of the test results: ``to_frame()``, ``summary()`` and a
``repr`` a statistician reads, shared by every test's result (ADF, KPSS,
Engle-Granger, Phillips-Perron, DF-GLS, Zivot-Andrews, the variance ratio,
Johansen) through one base class.

A result holds one value per series in each field (a float for one series,
an array or a labelled pandas Series for a panel); the tables read the
fields in their declared order, so a field added to a result shows up in
its table without a change here. A result whose one test is itself a table
(Johansen's row per rank) says how its rows are laid out and keeps the rest.
"""
from __future__ import annotations

import dataclasses
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any, ClassVar

import numpy as np

if TYPE_CHECKING:
    import pandas as pd

#: What the trend options mean, in the words of a summary.
TREND_WORDS: Mapping[Any, str] = {
    "n": "none", "c": "constant", "ct": "constant and linear trend",
    "ctt": "constant, linear and quadratic trend"}
#: Rows of a panel a repr shows before it elides the rest.
_REPR_ROWS = 10


def _flat(value: Any, rows: int | None = None) -> np.ndarray[Any, Any]:
    """The entries of a field in row order; a setting shared by every row
    (one number) is repeated `rows` times."""
    flat = np.ravel(np.asarray(value))
    return np.broadcast_to(flat, (rows,)) if rows is not None and flat.size == 1 else flat


#: Fields that hold whole numbers (float only to carry a NaN).
_COUNTS = ("used_lag", "lags", "nobs", "break_index")


def _cell(name: str, value: Any) -> str:
    """A value of column `name`: a count as a whole number, a flag as
    True/False, anything else to four decimals."""
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    number = float(value)
    if np.isnan(number):
        return "nan"
    return str(int(number)) if name in _COUNTS else f"{number:.4f}"


def _shown(name: str, value: Any) -> str:
    """A field in a repr: one value as a cell, a row of them in brackets."""
    if np.ndim(value) == 0:
        return _cell(name, value)
    return "[" + ", ".join(_cell(name, v) for v in _flat(value)) + "]"


class TestTable:
    """to_frame, summary and repr from a result's dataclass fields."""

    __test__ = False  # not a test class, whatever pytest guesses from the name

    #: the test's name and its null and alternative hypotheses, in words
    #: (a result carrying ``null_hypothesis`` and ``alternative_hypothesis``
    #: fields states its own)
    title: ClassVar[str]
    null: ClassVar[str] = ""
    alternative: ClassVar[str] = ""
    #: the field naming the deterministic terms, and what its values mean
    trend_field: ClassVar[str]
    trend_words: ClassVar[Mapping[Any, str]] = TREND_WORDS
    #: the fields a one-series summary lists (with their words) and the repr
    #: shows, the statistic first
    headline: ClassVar[tuple[tuple[str, str], ...]] = (
        ("statistic", "Test statistic"), ("pvalue", "P-value"), ("used_lag", "Lags"),
        ("nobs", "Observations"))
    #: fields that hold an option of the call, one value for every series,
    #: rather than a value per series: left out of the table's columns
    settings: ClassVar[tuple[str, ...]] = ()
    #: what one entry of a panel's result is: a series, or a pair of them
    item: ClassVar[str] = "series"
    #: the dimensions of the statistic that one test fills (1: a row per rank)
    item_ndim: ClassVar[int] = 0

    @property
    def _statistic(self) -> Any:
        return getattr(self, self.headline[0][0])

    @property
    def _panel(self) -> bool:
        return bool(np.ndim(self._statistic) > self.item_ndim)

    @property
    def _series_count(self) -> int:
        shape = np.shape(self._statistic)
        return int(np.prod(shape[: len(shape) - self.item_ndim]))

    def _columns(self) -> dict[str, Any]:
        """Every per-series field, the critical values spread over a column
        per level; the trend, the settings, text and absent fields left out."""
        columns: dict[str, Any] = {}
        for field in dataclasses.fields(self):  # type: ignore[arg-type]
            value = getattr(self, field.name)
            if (field.name == self.trend_field or field.name in self.settings or value is None
                    or isinstance(value, str)):
                continue
            if isinstance(value, Mapping):
                columns.update({f"crit {level}": v for level, v in value.items()})
            else:
                columns[field.name] = value
        return columns

    def _labels(self) -> list[str]:
        """One label per row: a pandas Series' labels (a pair as "a ~ b"),
        else the positions in the panel."""
        index = getattr(self._statistic, "index", None)
        if index is not None:
            return [" ~ ".join(map(str, label)) if isinstance(label, tuple) else str(label)
                    for label in index]
        shape = np.shape(self._statistic)
        return [",".join(map(str, i)) for i in np.ndindex(shape)] if len(shape) > 1 else [
            str(i) for i in range(int(np.prod(shape)))]

    def _index(self) -> pd.Index:
        """The rows of to_frame: the DataFrame's columns (or pairs of them)
        that were tested, else the positions."""
        import pandas

        index = getattr(self._statistic, "index", None)
        if index is not None:
            return index
        shape = np.shape(self._statistic)
        return pandas.MultiIndex.from_tuples(list(np.ndindex(shape))) if len(shape) > 1 \
            else pandas.RangeIndex(int(np.prod(shape)))

    def to_frame(self) -> pd.DataFrame:
        """The result as a pandas DataFrame with a row per series (per pair in
        coint_pairs, per rank in Johansen's test), indexed by the DataFrame's
        columns (or pairs of them) that were tested, else by position."""
        import pandas

        index = self._index()
        return pandas.DataFrame({name: _flat(v, len(index)) for name, v in self._columns().items()},
                                index=index)

    def _rows_text(self, columns: dict[str, Any], limit: int | None = None) -> list[str]:
        """The table of `columns` as lines: a header, then a row each (the
        first and last `limit` // 2 when there are more)."""
        labels = self._labels()
        flat = {k: _flat(v, len(labels)) for k, v in columns.items()}
        cells = [[label] + [_cell(k, v[i]) for k, v in flat.items()]
                 for i, label in enumerate(labels)]
        if limit is not None and len(cells) > limit:
            cells = cells[: limit // 2] + [["..."] * (len(columns) + 1)] + cells[-(limit // 2):]
        header = [""] + [name.replace("_", " ") for name in columns]
        widths = [max(len(row[j]) for row in [header, *cells]) for j in range(len(header))]
        return [" ".join([row[0].ljust(widths[0])] + [c.rjust(w) for c, w in
                                                       zip(row[1:], widths[1:])])
                for row in [header, *cells]]

    def _trend(self) -> str:
        value = getattr(self, self.trend_field)
        return self.trend_words.get(value, str(value))

    def _critical_lines(self) -> list[str]:
        """The critical values, where they are one value a level: one line,
        or three levels a line for a two-sided table (six levels), which
        would be twice as wide as the rest."""
        critical = getattr(self, "critical_values", None)
        if not isinstance(critical, Mapping) or any(np.ndim(v) for v in critical.values()):
            return []
        shown = [f"{_cell('', v)} ({level})" for level, v in critical.items()]
        step = len(shown) if len(shown) <= 4 else 3
        lead = "Critical values: "
        return [(lead if i == 0 else " " * len(lead)) + ", ".join(shown[i:i + step])
                + ("," if i + step < len(shown) else "") for i in range(0, len(shown), step)]

    def _header(self) -> str:
        """The line above a panel's table."""
        return f"{self._series_count} {self.item}; trend: {self._trend()}"

    def _summary_columns(self) -> dict[str, Any]:
        """The columns a summary's table shows (all of them, unless a test's
        table is too wide to read)."""
        return self._columns()

    def _notes(self) -> list[str]:
        """Lines below the table: how the test was run, where an option of
        the call changes what the numbers mean."""
        return []

    def _hypotheses(self) -> tuple[str, str]:
        return (getattr(self, "null_hypothesis", self.null),
                getattr(self, "alternative_hypothesis", self.alternative))

    def summary(self) -> str:
        """A text table of the test (like arch's): the test's name, its trend,
        then the statistic, p-value, lags, observations and critical values
        (a row per series for a panel), and the hypotheses in words."""
        trend = self._trend()
        if not self._panel and self.item_ndim == 0:
            lines = [f"{words:<20}{_cell(key, getattr(self, key)):>20}"
                     for key, words in self.headline]
            lines.append(f"{'Trend':<20}{trend:>20}" if len(trend) <= 20 else f"Trend: {trend}")
        else:
            lines = [self._header(), *self._rows_text(self._summary_columns())]
        lines += self._critical_lines() + self._notes()
        width = max(len(line) for line in lines)
        null, alternative = self._hypotheses()
        return "\n".join([self.title.center(width).rstrip(), "=" * width, *lines, "-" * width,
                          f"Null hypothesis: {null}", f"Alternative hypothesis: {alternative}"])

    def __repr__(self) -> str:
        name = type(self).__name__
        if not self._panel:
            shown = ", ".join(f"{key}={_shown(key, getattr(self, key))}"
                              for key, _ in self.headline)
            return f"{name}({shown})"
        lines = self._rows_text(self._columns(), _REPR_ROWS)
        return "\n".join([f"{name} of {self._series_count} {self.item} "
                          "(to_frame() for the table, summary() for the text)", *lines])
