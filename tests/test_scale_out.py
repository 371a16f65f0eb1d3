"""The scale-out example's three jobs on a real cluster of two worker
processes give what one process gives, bit for bit."""
import pathlib
import sys

import numpy as np
import pytest

pytest.importorskip("distributed")
pytest.importorskip("dask.dataframe")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import scale_out  # noqa: E402

import cpp_core  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # Worker processes start with this process's sys.path, where another test
    # may have put bench/, whose cpp_core.py would shadow the package in them.
    saved = sys.path[:]
    sys.path[:] = [p for p in sys.path if pathlib.Path(p or ".").resolve().name != "bench"]
    try:
        cluster, client = scale_out.start_cluster(2)
    finally:
        sys.path[:] = saved
    yield client
    client.close()
    cluster.close()


def test_the_three_jobs_on_two_worker_processes_equal_the_eager_calls(client):
    assert len(client.scheduler_info()["workers"]) == 2
    # a screen: lazy chunks of pairs against one eager call
    Y = scale_out.make_panel(300, 8)
    pairs = scale_out.all_pairs(8)
    eager = cpp_core.coint_pairs(Y, pairs, axis=0)
    lazy = cpp_core.coint_pairs(Y, __import__("dask.array").array.from_array(pairs, (10, 2)),
                                axis=0)
    for name in ("statistic", "pvalue", "used_lag", "nobs", "icbest"):
        got = np.asarray(client.compute(getattr(lazy, name)).result(timeout=120), dtype=np.float64)
        assert scale_out.same(got, np.asarray(getattr(eager, name), dtype=np.float64)), name
    # a quote history and a calibration history, against pandas in this process
    quotes = scale_out.make_quotes(3000)
    assert scale_out.same(client.compute(scale_out.quote_history(quotes, 5)).result(timeout=120),
                          scale_out.vols_and_greeks(quotes))
    history = scale_out.make_history(2, 2)
    fits = client.compute(scale_out.calibration_history(history, 3)).result(timeout=120)
    assert len(fits) == 4 and fits.success.all()
    direct = history.groupby(["underlying", "day"]).apply(scale_out.fit, include_groups=False)
    assert scale_out.same(fits, direct)
