"""How arguments, results and failures cross between Python and the module."""
import glob
import os
import shutil
import subprocess

import numpy as np
import pytest

import _cpp_core
import _cpp_core_internal as internal

TABLE = [
    ("implied_volatility", "Jäckel IV"),
    ("heston_call_price", "Heston Pricing (Trapezoidal)"),
    ("sabr_implied_vol_hagan", "SABR Implied Volatility (Hagan 2002)"),
    ("rolling_ols", "Rolling OLS (3 Regressors)"),
    ("fast_adf", "Fast Augmented Dickey-Fuller Test"),
    ("fast_kpss", "Fast KPSS Test"),
]
NAMES = [name for name, _ in TABLE]

# A valid call of each function, by position.
SERIES = np.cumsum(np.random.default_rng(7).standard_normal(60))
CALLS = {
    "implied_volatility": (5.0, 100.0, 100.0, 1.0, 1.0),
    "heston_call_price": (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7),
    "sabr_implied_vol_hagan": (100.0, 110.0, 1.0, 2.0, 0.5, -0.3, 0.4),
    "rolling_ols": (SERIES, SERIES[::-1].copy(), np.sin(np.arange(60.0)), 20, 5),
    "fast_adf": (SERIES, 4),
    "fast_kpss": (SERIES,),
}
ARRAY_FUNCTIONS = ["rolling_ols", "fast_adf", "fast_kpss"]


def other_python():
    """A Python 3.11 interpreter, to load the 3.10 build into."""
    found = shutil.which("python3.11")
    candidates = [found] if found else []
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates += sorted(glob.glob(os.path.join(root, "versions", "3.11*", "bin", "python3.11")))
    for exe in candidates:
        if subprocess.run([exe, "-c", "pass"], capture_output=True).returncode == 0:
            return exe
    pytest.skip("no Python 3.11 on this machine")


def test_refuses_other_interpreter():
    exe = other_python()
    code = (
        "import importlib.machinery as m, importlib.util as u, sys\n"
        f"loader = m.ExtensionFileLoader('_cpp_core', {_cpp_core.__file__!r})\n"
        "found = u.spec_from_file_location('_cpp_core', loader.path, loader=loader)\n"
        "try:\n"
        "    loader.exec_module(u.module_from_spec(found))\n"
        "except ImportError as e:\n"
        "    print(e, end='')\n"
        "    print('\\n' + sys.version, end='')\n"
    )
    out = subprocess.run([exe, "-c", code], capture_output=True, text=True, check=True).stdout
    message, version = out.split("\n", 1)
    assert version.startswith("3.11")
    assert message == (
        "Python version mismatch: module was compiled for Python 3.10, "
        f"but the interpreter version is incompatible: {version}."
    )


def test_module_doc_and_function_table():
    assert _cpp_core.__doc__ == "Optimization module with Jackel IV and Heston Calibration"
    public = [n for n in vars(_cpp_core) if not n.startswith("__")]
    # Registered in table order, nothing besides the six.
    assert public == NAMES
    for name, doc in TABLE:
        assert getattr(_cpp_core, name).__doc__.rstrip("\n").endswith(doc)


@pytest.mark.parametrize("name", ["implied_volatility", "heston_call_price"])
def test_positional_only_functions_refuse_keywords(name):
    fn, args = getattr(_cpp_core, name), CALLS[name]
    assert isinstance(fn(*args), float)
    with pytest.raises(TypeError):
        fn(*args[:-1], arg4=args[-1])
    with pytest.raises(TypeError):
        fn(*args[:-1])


def test_float_parameters_take_numbers_and_refuse_str():
    fn = _cpp_core.sabr_implied_vol_hagan
    kw = dict(F=100.0, K=110.0, T=1.0, alpha=2.0, beta=0.5, rho=-0.3, nu=0.4)
    by_position = fn(*kw.values())
    assert fn(**kw) == by_position
    # ints, bools and __index__/__float__ objects convert exactly
    assert fn(**{**kw, "F": 100, "T": True}) == by_position
    assert fn(**{**kw, "F": np.int64(100), "K": np.float32(110.0)}) == by_position
    for bad in ("100", None, 10**400):
        with pytest.raises(TypeError):
            fn(**{**kw, "F": bad})
    with pytest.raises(TypeError):
        fn(*list(kw.values())[:-1])


def test_int_parameters_refuse_floats_and_out_of_range():
    y, x1, x2 = CALLS["rolling_ols"][:3]
    fn = _cpp_core.rolling_ols
    with pytest.raises(TypeError):
        fn(y, x1, x2, 20.0, 5)
    with pytest.raises(TypeError):
        fn(y, x1, x2, 2**31, 5)
    a = fn(y, x1, x2, 20, 5)
    b = fn(y, x1, x2, window=20, min_obs=5, ridge_lambda=0.0)
    assert all(np.array_equal(a[k], b[k], equal_nan=True) for k in a)


def test_str_parameters_take_bytes():
    fn = _cpp_core.fast_adf
    assert fn(SERIES, 4, b"ct") == fn(SERIES, 4, "ct")
    with pytest.raises(TypeError):
        fn(SERIES)
    with pytest.raises(TypeError):
        fn(SERIES, 4, None)


@pytest.mark.parametrize("name", ARRAY_FUNCTIONS)
def test_array_arguments(name):
    fn, args = getattr(_cpp_core, name), CALLS[name]

    def same(a, b):
        return a.keys() == b.keys() and all(
            np.array_equal(a[k], b[k], equal_nan=True) for k in a)

    reference = fn(*args)
    # lists and other dtypes are cast to float64
    as_list = [a.tolist() if isinstance(a, np.ndarray) else a for a in args]
    assert same(fn(*as_list), reference)
    ints = np.arange(60, dtype=np.int64)
    swapped = [ints if isinstance(a, np.ndarray) else a for a in args]
    floats = [ints.astype(float) if isinstance(a, np.ndarray) else a for a in args]
    assert same(fn(*swapped), fn(*floats))
    # a 2-d array or a scalar is refused by the one-dimensional view
    for bad, rank in ((SERIES.reshape(6, 10), 2), (3.0, 0)):
        with pytest.raises(ValueError, match=f"^array has incorrect number of dimensions: {rank}; expected 1$"):
            fn(bad, *args[1:])
    # keys come out sorted by their bytes
    assert list(reference) == sorted(reference)


def test_float64_arrays_are_read_in_place():
    base = np.arange(10.0)
    view = base[::2]
    address, size, stride = internal.view_of(view)
    assert (address, size, stride) == (base.ctypes.data, 5, 16)
    assert internal.view_of(base[::-1])[2] == -8
    # other dtypes and lists become new arrays
    assert internal.view_of(np.arange(5))[0] != np.arange(5).ctypes.data
    assert internal.view_of([1.0, 2.0])[1:] == (2, 8)
    # an unaligned float64 array is used as it is and still read correctly
    values = np.array([1.5, -2.0, 3.25, 100.0, -50.0, 7.0])
    raw = np.frombuffer(b"\0" + values.tobytes(), dtype=np.uint8)
    unaligned = np.frombuffer(raw.data, dtype=np.float64, count=6, offset=1)
    assert not unaligned.flags.aligned
    assert internal.view_of(unaligned)[0] == unaligned.ctypes.data
    assert internal.view_sum(unaligned) == 59.75
    with pytest.raises(ValueError, match="dimensions: 2; expected 1"):
        internal.view_of(np.zeros((2, 2)))


def test_dict_results_hold_floats():
    result = _cpp_core.fast_kpss(SERIES)
    assert list(result) == ["kpss_stat", "lags", "p_value"]
    assert all(type(v) is float for v in result.values())
