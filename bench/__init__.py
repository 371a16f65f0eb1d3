"""Benchmarks against peers and floors, one module per area: run each as
`python -m bench.kpss` from the repository root, or all of them with
`make bench`."""
