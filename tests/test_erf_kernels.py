"""The engine's erfc and erfcx kernels and its load-time constants, against
mpmath at 50 digits."""
import math
import struct
import sys

import mpmath as mp
import numpy as np
import pytest

import _cpp_core_internal as internal

mp.mp.dps = 50
EPS = 2.0**-52
DBL_MAX = sys.float_info.max


def rel_err(values, exact):
    return np.array([float(abs(mp.mpf(v) - e) / abs(e)) for v, e in zip(values, exact)])


def test_load_time_constants():
    # The fourth successive rounded square root of 2^-52 lands one ulp above the
    # correctly rounded 2^-3.25; the engine's region choices depend on that bit.
    rounded = float(mp.mpf(2) ** mp.mpf(-3.25))
    assert rounded == 0.10511205190671431
    assert internal.eps_root16 == 0.10511205190671433 == math.nextafter(rounded, 1.0)
    assert internal.sqrt_dbl_max == 1.3407807929942596e154 == math.sqrt(DBL_MAX)
    assert internal.control_parameter_min == -0.9999999850988388 == -(1 - 2.0**-26)
    # the literal twins the hot paths fold carry the same bits
    for name in ("eps_root16", "sqrt_dbl_max", "control_parameter_min"):
        assert (struct.pack("<d", getattr(internal, name))
                == struct.pack("<d", getattr(internal, name + "_value"))), name


def test_truncate_toward_zero_matches_trunc():
    values = np.array([0.0, -0.0, 0.3, -0.3, 1.0, -1.0, 2.5, -2.5, 7.999999999999999,
                       -424.0625, 2.0**52 + 1, -(2.0**52) - 1, 2.0**63, -(2.0**63),
                       1e300, -1e300, np.inf, -np.inf, 4503599627370495.5])
    got = internal.truncate_toward_zero(values)
    assert np.array_equal(got, np.trunc(values))
    # the sign of a zero result follows the argument
    assert np.array_equal(np.signbit(got), np.signbit(np.trunc(values)))
    assert math.isnan(internal.truncate_toward_zero(math.nan))


# Grids over each argument range of the kernels, with their bounds and both
# neighbours of each bound.
BOUNDS = [0.46875, 4.0]
EDGES = [v for b in BOUNDS for v in (b, math.nextafter(b, 0), math.nextafter(b, 9))]
NEAR = np.concatenate([np.linspace(-4, 4, 801), EDGES, np.negative(EDGES), [0.0, 1e-300]])
FAR = np.concatenate([np.linspace(4.0, 26.5, 400), np.linspace(-26.6, -4.0, 400)])


@pytest.mark.parametrize("name, exact", [
    ("erfc_kernel", mp.erfc),
    ("erfcx_kernel", lambda x: mp.erfc(x) * mp.exp(x * x)),
])
def test_kernels_within_a_few_ulp_up_to_four(name, exact):
    got = getattr(internal, name)(NEAR)
    err = rel_err(got, [exact(mp.mpf(x)) for x in NEAR])
    assert err.max() <= 8 * EPS


@pytest.mark.parametrize("name, exact, exponential_side", [
    ("erfc_kernel", mp.erfc, 1),
    ("erfcx_kernel", lambda x: mp.erfc(x) * mp.exp(x * x), -1),
])
def test_kernels_beyond_four(name, exact, exponential_side):
    # Where the kernel takes exp of a rounded -x^2 (erfc for x > 4, erfcx for
    # x < -4) the relative error grows like eps*x^2; elsewhere it stays a few ulp.
    got = getattr(internal, name)(FAR)
    err = rel_err(got, [exact(mp.mpf(x)) for x in FAR])
    scaled = np.sign(FAR) == exponential_side
    assert np.all(err[scaled] <= EPS * (8 + 2 * FAR[scaled] ** 2))
    assert np.all(err[~scaled] <= 8 * EPS)
    if exponential_side > 0:
        assert err[FAR > 20].max() > 1e-14  # the growth is real, not hidden by the grid


@pytest.mark.parametrize("name, exact", [
    ("erf_small_ratio", lambda b: mp.erf(mp.sqrt(b)) / mp.sqrt(b)),
    ("erfc_mid_ratio", lambda a: mp.erfc(a) * mp.exp(a * a)),
    # a erfcx(a) = 1/sqrt(pi) - y N(y)/D(y) at y = 1/a^2
    ("erfc_tail_ratio",
     lambda y: 1 / mp.sqrt(mp.pi) - mp.erfc(1 / mp.sqrt(y)) * mp.exp(1 / y) / mp.sqrt(y)),
])
def test_rational_pieces(name, exact):
    args = {
        "erf_small_ratio": np.linspace(1e-6, 0.46875, 60) ** 2,
        "erfc_mid_ratio": np.linspace(0.46875, 4.0, 60),
        "erfc_tail_ratio": 1 / np.linspace(4.0, 26.5, 60) ** 2,
    }[name]
    err = rel_err(getattr(internal, name)(args), [exact(mp.mpf(v)) for v in args])
    # the tail correction is a small difference; its own accuracy is coarser
    assert err.max() <= (1e-13 if name == "erfc_tail_ratio" else 8 * EPS)


@pytest.mark.parametrize("x, erfc, erfcx", [
    (0.0, 1.0, 1.0),
    (26.543, 0.0, None),
    (math.nextafter(26.543, 99), 0.0, None),
    (-26.543, 2.0, None),
    (math.inf, 0.0, 0.0),
    (-math.inf, 2.0, DBL_MAX),
    (-26.63, 2.0, DBL_MAX),
    (math.nextafter(-26.6287357137514, -99), 2.0, DBL_MAX),
])
def test_cut_offs(x, erfc, erfcx):
    assert internal.erfc_kernel(x) == erfc
    if erfcx is not None:
        assert internal.erfcx_kernel(x) == erfcx


def test_values_next_to_the_cut_offs_are_accurate():
    below = math.nextafter(26.543, 0)
    assert 0 < internal.erfc_kernel(below) == pytest.approx(float(mp.erfc(below)), rel=1e-12)
    for x in (-26.6, -26.6287357137514):
        got = internal.erfcx_kernel(x)
        assert math.isfinite(got) and got < DBL_MAX
        assert got == pytest.approx(float(2 * mp.exp(mp.mpf(x) ** 2)), rel=2e-13)


def test_nan_propagates():
    assert math.isnan(internal.erfc_kernel(math.nan))
    assert math.isnan(internal.erfcx_kernel(math.nan))
