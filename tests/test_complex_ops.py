"""The Heston kernel's faster complex operations against the general routines.

Each operation of inline_complex_ops must give the bits of the library routine
it stands in for (libgcc's complex division, the C library's cexp and clog) on
every operand: a table of edge operands in all combinations, and large random
sets that cross the boundaries of the fast paths. Whole prices are compared
with the kernel run on the general routines.
"""
import itertools
import sys

import numpy as np
import pytest

import _cpp_core_internal as internal
from _cpp_core import heston_call_price

TINY = np.finfo(float).tiny
EDGES = np.array([
    0.0, 5e-324, 1e-310, TINY, 1e-300, 2.0**-251, 2.0**-250, 1e-5, 0.5, 0.7, 1.0, 2.9, 3.0,
    2.0**250, 2.0**251, 1e300, sys.float_info.max, np.inf, np.nan,
])
EDGES = np.concatenate([EDGES, -EDGES])


def assert_same_bits(fast, general):
    fast, general = np.asarray(fast), np.asarray(general)
    if fast.dtype == complex:
        fast, general = fast.view(float), general.view(float)
    differ = fast.view(np.uint64) != general.view(np.uint64)
    assert not differ.any(), f"{differ.sum()} values differ, first at {np.flatnonzero(differ)[:5]}"


def make_complex(re, im):
    """re + i im without arithmetic (1j * inf would put a NaN in the real part)."""
    z = np.empty(np.broadcast(re, im).shape, complex)
    z.real, z.imag = re, im
    return z


def edge_complex():
    pairs = np.array(list(itertools.product(EDGES, EDGES)))
    return make_complex(pairs[:, 0], pairs[:, 1])


def random_scale(rng, n, low, high):
    """Signed values spread evenly over the binary exponents low..high."""
    with np.errstate(over="ignore"):  # the top of the range overflows to infinity on purpose
        return rng.choice([-1.0, 1.0], n) * np.exp2(rng.uniform(low, high, n))


def random_complex(rng, n, low, high):
    return make_complex(random_scale(rng, n, low, high), random_scale(rng, n, low, high))


def test_divide_edges():
    z = edge_complex()
    zz, ww = np.meshgrid(z, z)
    assert_same_bits(*internal.divide_both(zz.ravel(), ww.ravel()))


@pytest.mark.parametrize("low,high", [(-260, 260), (-3, 3), (-1100, 1100)])
def test_divide_random(low, high):
    rng = np.random.default_rng(-low)
    n = 1_000_000
    z, w = random_complex(rng, n, low, high), random_complex(rng, n, low, high)
    # ties |Re w| == |Im w| decide Smith's branch
    w[::5] = make_complex(w.real[::5], w.real[::5] * rng.choice([-1.0, 1.0], w[::5].size))
    assert_same_bits(*internal.divide_both(z, w))


def test_unit_phase():
    rng = np.random.default_rng(1)
    angles = np.concatenate([EDGES, random_scale(rng, 1_000_000, -1075, 1024),
                             rng.uniform(-400.0, 400.0, 1_000_000)])
    assert_same_bits(*internal.unit_phase_both(angles))


def test_principal_log():
    rng = np.random.default_rng(2)
    n = 1_000_000
    with np.errstate(over="ignore"):
        wide = np.exp2(rng.uniform(-1080, 1025, n))
    radius = np.concatenate([
        wide,
        np.sqrt(rng.uniform(0.47, 0.51, n)),  # both sides of the inner boundary
        np.sqrt(rng.uniform(8.8, 9.2, n)),  # and of the outer one
        rng.uniform(0.3, 4.0, n),
    ])
    angle = rng.uniform(-np.pi, np.pi, radius.size)
    z = make_complex(radius * np.cos(angle), radius * np.sin(angle))
    # one component negligible beside the other (clog's own path below 2^-52)
    big = random_scale(rng, n, -3, 4)
    small = big * random_scale(rng, n, -70, -30)
    near_axis = np.concatenate([make_complex(big, small), make_complex(small, big)])
    # clog's branches near |z| = 1, with a >= b the components' magnitudes:
    # both sides of a = 1/2, 1, 2, of b = eps/2 and eps, and of a^2 + b^2 = 1/2;
    # equal magnitudes, whose exact terms tie; half the largest double.
    m = 200_000
    t = rng.uniform(0.3, 1.5, m)
    sign = rng.choice([-1.0, 1.0], m)
    a = rng.uniform(0.5, 2.0, m)
    eps = np.finfo(float).eps
    tiny_b = rng.choice([0.5, 1.0, 2.0], m) * rng.choice([eps / 2, eps], m) * \
        rng.choice([1 - eps / 2, 1.0, 1 + eps], m)
    on_half = rng.uniform(0.5, np.sqrt(0.5), m)
    below_half = np.sqrt(0.5 - on_half**2)
    boundaries = np.repeat(np.nextafter([0.5, 0.5, 1.0, 1.0, 2.0, 2.0], [0, 1, 0, 2, 0, 3]), 100)
    unit_band = np.concatenate([
        make_complex(t, sign * t), make_complex(t, sign * np.nextafter(t, 2.0)),
        make_complex(sign, rng.uniform(0, 1, m) * np.exp2(rng.integers(-60, 0, m))),
        make_complex(a, tiny_b), make_complex(-tiny_b, a),
        make_complex(on_half, below_half + rng.integers(-2, 3, m) * np.spacing(below_half)),
        make_complex(boundaries, rng.uniform(0, 1, boundaries.size)),
        make_complex(np.array([2.0**1023, np.nextafter(2.0**1023, 0)]), np.ones(2)),
    ])
    assert_same_bits(*internal.principal_log_both(
        np.concatenate([edge_complex(), z, near_axis, unit_band])))


def test_real_of_quotient_by_imaginary():
    z = edge_complex()
    zz, cc = np.meshgrid(z, EDGES)
    assert_same_bits(*internal.real_of_quotient_by_imaginary_both(zz.ravel(), cc.ravel()))
    rng = np.random.default_rng(3)
    for low, high in [(-260, 260), (-1100, 1100), (-60, 20)]:
        n = 1_000_000
        assert_same_bits(*internal.real_of_quotient_by_imaginary_both(
            random_complex(rng, n, low, high), random_scale(rng, n, low, high)))


SPECIAL_PRICES = [
    (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    (100.0, 100.0, 0.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),  # T = 0
    (110.0, 100.0, 0.0, 0.0, 0.04, 1.0, 0.04, 0.3, 0.0),
    (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 0.0, 0.0),  # sigma = 0
    (100.0, 100.0, 1.0, 0.0, 0.04, 1.0, 0.04, 1e-4, 0.0),
    (100.0, 300.0, 0.5, 0.0, 0.04, 2.0, 0.04, 0.3, -0.7),
    (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -1.0),  # extreme rho
    (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, 1.0),
    (100.0, 1.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, 0.5),  # K = 1: the phase is 1
    (100.0, 100.0, 50.0, 0.05, 4.0, 2.0, 0.5, 3.0, -0.9),  # psi underflows
    (1e-300, 1e300, 1.0, 0.0, 0.04, 2.0, 0.04, 0.3, 0.0),
    (100.0, 0.0, 1.0, 0.0, 0.04, 2.0, 0.04, 0.3, 0.0),
    (100.0, -1.0, 1.0, 0.0, 0.04, 2.0, 0.04, 0.3, 0.0),
    (np.nan, 100.0, 1.0, 0.0, 0.04, 2.0, 0.04, 0.3, 0.0),
    (100.0, 100.0, np.inf, 0.0, 0.04, 2.0, 0.04, 0.3, 0.0),
    (100.0, 100.0, 1.0, 0.0, 0.04, 2.0, 0.04, np.inf, 0.0),
    (100.0, 100.0, 1.0, 0.0, 0.04, -np.inf, 0.04, 0.3, 0.0),
]


def random_models(rng, n):
    """Parameter sets in and well beyond the usual ranges."""
    S = np.exp(rng.uniform(-3, 8, n))
    return np.column_stack([
        S, S * np.exp(rng.normal(0, 0.6, n)), np.exp(rng.uniform(-7, 3.5, n)),
        rng.uniform(-0.1, 0.2, n), np.exp(rng.uniform(-8, 1, n)), np.exp(rng.uniform(-5, 3, n)),
        np.exp(rng.uniform(-8, 1, n)), np.exp(rng.uniform(-7, 1.5, n)), rng.uniform(-1, 1, n)])


def test_prices_match_the_general_routines():
    """The whole price, a few thousand random models and the special cases."""
    rng = np.random.default_rng(4)
    cases = list(map(tuple, random_models(rng, 3000))) + SPECIAL_PRICES
    fast = np.array([heston_call_price(*c) for c in cases])
    general = np.array([internal.heston_call_price_library_ops(*c) for c in cases])
    assert_same_bits(fast, general)
