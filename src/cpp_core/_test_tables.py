"""The table forms of the time-series test results: ``to_frame()``, ``summary()``
and a ``repr`` a statistician reads, shared by ADFResult, KPSSResult and
CointResult through one base class.

A result holds one value per series in each field (a float for one series,
an array or a labelled pandas Series for a panel); the tables read the
fields in their declared order, so a field added to a result shows up in
its table without a change here.
"""
from __future__ import annotations

import dataclasses
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any, ClassVar

import numpy as np

if TYPE_CHECKING:
    import pandas as pd

#: What the trend options mean, in the words of a summary.
TREND_WORDS = {"n": "none", "c": "constant", "ct": "constant and linear trend",
               "ctt": "constant, linear and quadratic trend"}
#: Rows of a panel a repr shows before it elides the rest.
_REPR_ROWS = 10


def _flat(value: Any) -> np.ndarray[Any, Any]:
    return np.ravel(np.asarray(value))


#: Fields that hold whole numbers (float only to carry a NaN).
_COUNTS = ("used_lag", "nobs")


def _cell(name: str, value: Any) -> str:
    """A value of column `name`: a count as a whole number, a flag as
    True/False, anything else to four decimals."""
    if isinstance(value, (bool, np.bool_)):
        return str(bool(value))
    number = float(value)
    if np.isnan(number):
        return "nan"
    return str(int(number)) if name in _COUNTS else f"{number:.4f}"


class TestTable:
    """to_frame, summary and repr from a result's dataclass fields."""

    __test__ = False  # not a test class, whatever pytest guesses from the name

    #: the test's name and its null and alternative hypotheses, in words
    title: ClassVar[str]
    null: ClassVar[str]
    alternative: ClassVar[str]
    #: the field naming the deterministic terms (regression or trend)
    trend_field: ClassVar[str]
    #: what one entry of a panel's result is: a series, or a pair of them
    item: ClassVar[str] = "series"

    def _columns(self) -> dict[str, Any]:
        """Every per-series field, the critical values spread over a column
        per level, the option that names the trend left out."""
        columns: dict[str, Any] = {}
        for field in dataclasses.fields(self):  # type: ignore[arg-type]
            value = getattr(self, field.name)
            if field.name == self.trend_field or value is None:
                continue
            if isinstance(value, Mapping):
                columns.update({f"crit {level}": v for level, v in value.items()})
            else:
                columns[field.name] = value
        return columns

    def _labels(self) -> list[str]:
        """One label per series: a pandas Series' labels (a pair as "a ~ b"),
        else the positions in the panel."""
        index = getattr(self.statistic, "index", None)  # type: ignore[attr-defined]
        if index is not None:
            return [" ~ ".join(map(str, label)) if isinstance(label, tuple) else str(label)
                    for label in index]
        shape = np.shape(self.statistic)  # type: ignore[attr-defined]
        return [",".join(map(str, i)) for i in np.ndindex(shape)] if len(shape) > 1 else [
            str(i) for i in range(int(np.prod(shape)))]

    @property
    def _series_count(self) -> int:
        return int(np.size(self.statistic))  # type: ignore[attr-defined]

    def to_frame(self) -> pd.DataFrame:
        """The result as a pandas DataFrame with a row per series (per pair in
        coint_pairs), indexed by the DataFrame's columns (or pairs of them)
        that were tested, else by position."""
        import pandas

        columns = self._columns()
        index = getattr(self.statistic, "index", None)  # type: ignore[attr-defined]
        if index is None:
            shape = np.shape(self.statistic)  # type: ignore[attr-defined]
            index = pandas.MultiIndex.from_tuples(list(np.ndindex(shape))) if len(shape) > 1 \
                else pandas.RangeIndex(int(np.prod(shape)))
        return pandas.DataFrame({name: _flat(v) for name, v in columns.items()}, index=index)

    def _rows_text(self, limit: int | None = None) -> list[str]:
        """The per-series table as lines: a header, then a row per series
        (the first and last `limit` // 2 when there are more)."""
        columns = self._columns()
        labels = self._labels()
        cells = [[label] + [_cell(k, _flat(v)[i]) for k, v in columns.items()]
                 for i, label in enumerate(labels)]
        if limit is not None and len(cells) > limit:
            cells = cells[: limit // 2] + [["..."] * (len(columns) + 1)] + cells[-(limit // 2):]
        header = [""] + [name.replace("_", " ") for name in columns]
        widths = [max(len(row[j]) for row in [header, *cells]) for j in range(len(header))]
        return [" ".join([row[0].ljust(widths[0])] + [c.rjust(w) for c, w in
                                                       zip(row[1:], widths[1:])])
                for row in [header, *cells]]

    def summary(self) -> str:
        """A text table of the test (like arch's): the test's name, its trend,
        then the statistic, p-value, lags, observations and critical values
        (a row per series for a panel), and the hypotheses in words."""
        trend = TREND_WORDS.get(getattr(self, self.trend_field), getattr(self, self.trend_field))
        if self._series_count == 1 and np.ndim(self.statistic) == 0:  # type: ignore[attr-defined]
            fields = self._columns()
            critical = {k: v for k, v in fields.items() if k.startswith("crit ")}
            rows = [("Test statistic", "statistic"), ("P-value", "pvalue"), ("Lags", "used_lag"),
                    ("Observations", "nobs")]
            lines = [f"{label:<20}{_cell(key, fields[key]):>20}" for label, key in rows]
            lines.append(f"{'Trend':<20}{trend:>20}" if len(trend) <= 20 else f"Trend: {trend}")
            lines.append("Critical values: " + ", ".join(
                f"{_cell(k, v)} ({k[5:]})" for k, v in critical.items()))
        else:
            lines = self._rows_text()
            lines.insert(0, f"{self._series_count} {self.item}; trend: {trend}")
        width = max(len(line) for line in lines)
        return "\n".join([self.title.center(width).rstrip(), "=" * width, *lines, "-" * width,
                          f"Null hypothesis: {self.null}",
                          f"Alternative hypothesis: {self.alternative}"])

    def __repr__(self) -> str:
        name = type(self).__name__
        if np.ndim(self.statistic) == 0:  # type: ignore[attr-defined]
            columns = self._columns()
            shown = ", ".join(f"{k}={_cell(k, columns[k])}" for k in
                              ("statistic", "pvalue", "used_lag", "nobs"))
            return f"{name}({shown})"
        lines = self._rows_text(_REPR_ROWS)
        return "\n".join([f"{name} of {self._series_count} {self.item} "
                          "(to_frame() for the table, summary() for the text)", *lines])
