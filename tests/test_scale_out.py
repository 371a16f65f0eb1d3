"""The scale-out example on a small cluster of two worker processes gives the
same results as one process."""
import pathlib
import sys

import numpy as np
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import scale_out  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster, client = scale_out.start_cluster(2)
    yield client
    client.close()
    cluster.close()


def test_cluster_results_equal_serial_results(client):
    workers = client.scheduler_info()["workers"]
    assert len(workers) == 2
    series = scale_out.make_series(40, 300)
    table, true_vols = scale_out.make_option_table(5000)
    for fn, data in ((scale_out.test_series, series), (scale_out.implied_vols, table)):
        serial = fn(data)
        parallel = scale_out.run_on_cluster(client, fn, data, 6)
        assert np.array_equal(serial.view(np.int64), parallel.view(np.int64))
    # workers that make their own series give what one process gives
    jobs = [(seed, 10, 200) for seed in range(4)]
    serial = np.concatenate([scale_out.test_generated(job) for job in jobs])
    parallel = np.concatenate(client.gather(client.map(scale_out.test_generated, jobs)))
    assert np.array_equal(serial.view(np.int64), parallel.view(np.int64))
    # the option table round-trips to its volatilities (the prices carry
    # SciPy's rounding, which the deep in-the-money ones amplify)
    np.testing.assert_allclose(scale_out.implied_vols(table), true_vols, rtol=1e-6)
