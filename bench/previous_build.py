"""This build against a saved one, both timed in the same process.

    python -m bench.previous_build DIR

DIR holds a saved build: the top-level `_cpp_core*.so` and the package folder
`cpp_core/` (its Python modules and compiled `_ext`), as copied aside before a
rebuild. The build first on the path ("current") and the saved one
("previous") run the main cases of the other benchmarks on the same data,
their timings interleaved round by round (bench.common.best_of_rounds, the
side that goes first alternating), so that a burst of load on the shared
machine lands on both sides. A case whose ratio is more than 5 % from 1 is
timed again (at most twice), each side keeping its best over all its rounds.

The table gives each side's time, previous / current (above 1 the current
build is faster; below 0.95 the row is marked "slower") and the rounds run.
On a loaded machine a comparison of a build with itself still strays by 10 %
or more in a few rows: time a lone "slower" row again with --only before
believing it.

The saved package is imported under another name (its modules import each
other relatively, so they follow), and the saved `_cpp_core` as a submodule of
a placeholder package (an extension's init function is named after the last
part of the module's name). A library file already loaded cannot be loaded a
second time as another module, so when DIR holds the very files of the
current build (to measure the noise of the comparison itself) they are
copied to a temporary folder first.
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import argparse  # noqa: E402
import atexit  # noqa: E402
import glob  # noqa: E402
import importlib.util  # noqa: E402
import shutil  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
import types  # noqa: E402
import warnings  # noqa: E402

import numpy as np  # noqa: E402

import _cpp_core  # noqa: E402
import cpp_core  # noqa: E402
from bench.common import best_of_rounds  # noqa: E402
from bench.cpp_core import SMILE, chain  # noqa: E402
from bench.heston_surface import RATE, SPOT, START, surface  # noqa: E402
from bench.implied_vol import option_chain  # noqa: E402

# A ratio below this marks a row as slower.
SLOWER = 0.95
# A ratio outside [SLOWER, 1/SLOWER] is timed again, up to this many times,
# each side keeping its best over all rounds: on a shared machine a burst of
# load often lands on one side of a round, and more rounds let both sides
# find a quiet moment.
RETRIES = 2


class Build:
    """One build's public package and scalar module."""

    def __init__(self, package, core):
        self.package, self.core = package, core


# -- loading the saved build ---------------------------------------------------------

def saved_files(folder):
    package = os.path.join(folder, "cpp_core")
    cores = glob.glob(os.path.join(folder, "_cpp_core.*.so"))
    exts = glob.glob(os.path.join(package, "_ext.*.so"))
    if len(cores) != 1 or len(exts) != 1 or not os.path.isfile(os.path.join(package,
                                                                             "__init__.py")):
        sys.exit(f"{folder} must hold one _cpp_core*.so and a cpp_core/ package with its _ext")
    return package, cores[0], exts[0]


def private_copy(folder, package, core):
    """The saved build copied to a temporary folder, removed at exit."""
    copy = tempfile.mkdtemp(prefix="previous_build_")
    atexit.register(shutil.rmtree, copy, ignore_errors=True)
    shutil.copytree(package, os.path.join(copy, "cpp_core"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(core, copy)
    print(f"{folder} holds the files of the current build: timing a copy of it, {copy}")
    return copy


def load_saved_build(folder):
    folder = os.path.abspath(folder)
    package, core, ext = saved_files(folder)
    if os.path.samefile(ext, cpp_core._ext.__file__) or os.path.samefile(core, _cpp_core.__file__):
        folder = private_copy(folder, package, core)
        package, core, ext = saved_files(folder)

    found = importlib.util.spec_from_file_location(
        "cpp_core_previous", os.path.join(package, "__init__.py"),
        submodule_search_locations=[package])
    saved_package = importlib.util.module_from_spec(found)
    sys.modules[found.name] = saved_package
    found.loader.exec_module(saved_package)

    parent = types.ModuleType("previous_build_ext")
    parent.__path__ = [folder]
    sys.modules[parent.__name__] = parent
    found = importlib.util.spec_from_file_location("previous_build_ext._cpp_core", core)
    saved_core = importlib.util.module_from_spec(found)
    sys.modules[found.name] = saved_core
    found.loader.exec_module(saved_core)
    return Build(saved_package, saved_core)


def show_files(current, previous):
    pairs = [("cpp_core", current.package.__file__, previous.package.__file__),
             ("cpp_core._ext", current.package._ext.__file__, previous.package._ext.__file__),
             ("_cpp_core", current.core.__file__, previous.core.__file__)]
    for name, now, before in pairs:
        print(f"  {name:<14} current  {now}\n  {'':<14} previous {before}")
        if os.path.samefile(now, before):
            sys.exit(f"both sides of {name} are the same file: nothing would be compared")


# -- the cases ---------------------------------------------------------------------

# Each case is (name, build -> the call to time, rounds). A round times one
# batch of calls on each side, a batch lasting at least MIN_TIME, and each
# side keeps its fastest batch: load on a shared machine only ever adds time,
# and many short rounds in alternation give both sides the same quiet moments.
MIN_TIME = 0.02
LIGHT = 15  # rounds of calls of well under a tenth of a second
HEAVY = 5   # rounds of longer calls

def option_cases():
    """The option side of bench.cpp_core."""
    price, F, K, T, is_call = chain(1_000_000)
    vol = 0.15 + 0.1 * np.log(K / F) ** 2
    small = [a[:2048].copy() for a in (price, F, K, T, is_call)]
    strikes = np.linspace(60.0, 160.0, 21)
    p = SMILE
    smile = (p["spot"], strikes, p["expiry"], p["rate"], p["v0"], p["kappa"], p["theta"],
             p["sigma"], p["rho"])
    rng = np.random.default_rng(5)
    m = 2048
    models = (np.full(m, 100.0), 100.0 * np.exp(rng.uniform(-0.4, 0.4, m)),
              np.exp(rng.uniform(np.log(1 / 52), np.log(10), m)), np.full(m, 0.02),
              rng.uniform(0.01, 0.2, m), rng.uniform(0.5, 5.0, m), rng.uniform(0.01, 0.2, m),
              rng.uniform(0.1, 1.5, m), rng.uniform(-0.9, 0.2, m))
    return [
        ("implied_volatility 1,000,000 quotes",
         lambda b: lambda: b.package.implied_volatility(price, F, K, T, is_call), HEAVY),
        ("implied_volatility 2,048 quotes",
         lambda b: lambda: b.package.implied_volatility(*small), LIGHT),
        ("black_price 1,000,000 quotes",
         lambda b: lambda: b.package.black_price(F, K, T, vol, is_call), HEAVY),
        ("sabr_vol 1,000,000 quotes",
         lambda b: lambda: b.package.sabr_vol(F, K, T, 2.0, 0.5, -0.3, 0.4), HEAVY),
        ("heston_price accurate, 21-strike smile",
         lambda b: lambda: b.package.heston_price(*smile), LIGHT),
        ("heston_price trapezoid, 21-strike smile",
         lambda b: lambda: b.package.heston_price(*smile, method="trapezoid"), LIGHT),
        ("heston_price accurate, 2,048 models",
         lambda b: lambda: b.package.heston_price(*models), HEAVY),
        ("heston_price trapezoid, 2,048 models",
         lambda b: lambda: b.package.heston_price(*models, method="trapezoid"), HEAVY),
    ]


def calibration_cases():
    """The fits of bench.calibration, from the same start on the same quotes."""
    K, T, vols = surface(noise=0.002)
    K3, T3, vols3 = surface(days=(91, 182, 365), n_strikes=11, noise=0.002)
    rng = np.random.default_rng(11)
    m, n, beta = 20, 21, 0.5
    expiries = np.linspace(0.1, 5.0, m)
    forwards = 100.0 * np.exp(0.02 * expiries)
    strikes = forwards[:, None] * np.exp(np.linspace(-0.4, 0.4, n)[None, :]
                                         * np.sqrt(expiries)[:, None])
    truth = np.column_stack([rng.uniform(1.5, 3.0, m), rng.uniform(-0.7, 0.2, m),
                             rng.uniform(0.2, 1.2, m)])
    smiles = cpp_core.sabr_vol(forwards[:, None], strikes, expiries[:, None], truth[:, :1], beta,
                               truth[:, 1:2], truth[:, 2:])
    smiles = smiles + 0.001 * rng.standard_normal(smiles.shape)
    return [
        ("calibrate_heston 5x21 surface",
         lambda b: lambda: b.package.calibrate_heston(SPOT, RATE, K, T, vols, initial=START), LIGHT),
        ("calibrate_heston 3x11 surface",
         lambda b: lambda: b.package.calibrate_heston(SPOT, RATE, K3, T3, vols3, initial=START),
         LIGHT),
        ("calibrate_sabr 20 smiles x 21 strikes",
         lambda b: lambda: b.package.calibrate_sabr(forwards, strikes, expiries, smiles,
                                                    beta=beta, initial=(2.0, -0.3, 0.5)), LIGHT),
    ]


def timeseries_cases():
    """The series, panels and sizes of bench.cpp_core_timeseries."""
    rng = np.random.default_rng(14)
    short = np.cumsum(rng.standard_normal(1_000))
    long = np.cumsum(rng.standard_normal(100_000))
    noisy = np.cumsum(rng.standard_normal(100_000)) * 0.01 + rng.standard_normal(100_000)
    Y = np.cumsum(rng.standard_normal((200, 2_500)), axis=1)
    pairs = rng.choice(200, size=(2_000, 2), replace=True)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    panel = np.cumsum(rng.standard_normal((64, 2_500)), axis=1)
    cases = [
        ("adf n=1,000 max_lag=default", lambda b: lambda: b.package.adf(short), LIGHT),
        ("adf n=100,000 max_lag=12", lambda b: lambda: b.package.adf(long, 12), LIGHT),
        ("kpss n=100,000 nlags=auto", lambda b: lambda: b.package.kpss(noisy), LIGHT),
        ("adf panel 64 x 2,500", lambda b: lambda: b.package.adf(panel, axis=-1), LIGHT),
        ("kpss panel 64 x 2,500", lambda b: lambda: b.package.kpss(panel, axis=-1), LIGHT),
        ("coint n=2,500", lambda b: lambda: b.package.coint(Y[0], Y[1]), LIGHT),
        (f"coint_pairs {len(pairs):,} pairs x 2,500",
         lambda b: lambda: b.package.coint_pairs(Y, pairs, axis=-1), HEAVY),
    ]
    n, window = 1_000_000, 250
    for k in (1, 2, 5):
        X = np.cumsum(rng.standard_normal((n, k)), axis=0)
        y = X @ np.linspace(1.0, -1.0, k) + rng.standard_normal(n)
        cases.append((f"rolling_ols k={k} n=1,000,000 window={window}",
                      lambda b, y=y, X=X: lambda: b.package.rolling_ols(y, X, window), HEAVY))
    return cases


def scalar_module_cases():
    """The hot paths of _cpp_core, as bench.adf, kpss, rolling_ols, heston and
    implied_vol call them."""
    rng = np.random.default_rng(2024)
    walk = np.cumsum(rng.standard_normal(100_000))
    short = walk[:1_000].copy()
    y = np.cumsum(rng.standard_normal(100_000))
    index = rng.standard_normal(1_000_000) * 0.01
    asset = 0.8 * index + rng.standard_normal(1_000_000) * 0.012
    target = 0.0002 + 0.6 * asset + 0.5 * index + rng.standard_normal(1_000_000) * 0.005
    quotes, _ = option_chain()
    typical = (100.0, 100.0, 1.0, 0.05, 0.04, 2.0, 0.04, 0.3, -0.7)
    far = (100.0, 130.0, 0.25, 0.02, 0.09, 1.5, 0.06, 0.5, -0.5)

    def implied_volatility_loop(core):
        iv = core.implied_volatility

        def run():
            for q in quotes:
                iv(*q)
        return run

    return [
        ("_cpp_core.fast_adf n=1,000 max_lag=12",
         lambda b: lambda: b.core.fast_adf(short, 12, "c", "AIC"), LIGHT),
        ("_cpp_core.fast_adf n=100,000 max_lag=40",
         lambda b: lambda: b.core.fast_adf(walk, 40, "c", "AIC"), LIGHT),
        ("_cpp_core.fast_kpss n=1,000 nlags=auto",
         lambda b: lambda: b.core.fast_kpss(short, "c", "auto"), LIGHT),
        ("_cpp_core.fast_kpss n=100,000 nlags=auto",
         lambda b: lambda: b.core.fast_kpss(y, "c", "auto"), LIGHT),
        ("_cpp_core.fast_kpss n=100,000 ct nlags=40",
         lambda b: lambda: b.core.fast_kpss(y, "ct", "40"), LIGHT),
        ("_cpp_core.rolling_ols n=1,000,000 window=20",
         lambda b: lambda: b.core.rolling_ols(target, asset, index, 20, 3), LIGHT),
        ("_cpp_core.rolling_ols n=1,000,000 window=250",
         lambda b: lambda: b.core.rolling_ols(target, asset, index, 250, 3), HEAVY),
        ("_cpp_core.heston_call_price typical",
         lambda b: lambda: b.core.heston_call_price(*typical), LIGHT),
        ("_cpp_core.heston_call_price out of the money",
         lambda b: lambda: b.core.heston_call_price(*far), LIGHT),
        (f"_cpp_core.implied_volatility loop of {len(quotes)} calls",
         lambda b: implied_volatility_loop(b.core), LIGHT),
    ]


# -- timing and the table ----------------------------------------------------------

def time_case(make, current, previous, rounds):
    """(current seconds, previous seconds, rounds run). The side that goes
    first changes from round to round, so that neither always runs just
    after the other."""
    ours, theirs = make(current), make(previous)
    now = before = float("inf")
    ran = 0
    for _ in range(1 + RETRIES):
        for _ in range(rounds):
            if ran % 2 == 0:
                a, b = best_of_rounds(ours, theirs, rounds=1, repeat=1, min_time=MIN_TIME)
            else:
                b, a = best_of_rounds(theirs, ours, rounds=1, repeat=1, min_time=MIN_TIME)
            now, before, ran = min(now, a), min(before, b), ran + 1
        if SLOWER <= before / now <= 1 / SLOWER:
            break
    return now, before, ran


def load_average():
    try:
        return f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores"
    except OSError:
        return "load average unknown"


def seconds(s):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if s >= scale:
            return f"{s / scale:.3g} {unit}"
    return f"{s / 1e-9:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("saved", help="folder of the saved build (_cpp_core*.so and cpp_core/)")
    parser.add_argument("--threads", type=int, default=None,
                        help="threads of both builds (default: the current build's default)")
    parser.add_argument("--only", default="", help="run only the cases whose name holds this text")
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # KPSS table bounds, and the like

    current = Build(cpp_core, _cpp_core)
    previous = load_saved_build(args.saved)
    print("files:")
    show_files(current, previous)
    threads = args.threads or current.package.get_num_threads()
    for build in (current, previous):
        build.package.set_num_threads(threads)
    print(f"threads: {threads} on both sides (cpp_core.set_num_threads)")

    cases = option_cases() + calibration_cases() + timeseries_cases() + scalar_module_cases()
    cases = [c for c in cases if args.only in c[0]]
    print(f"{load_average()} at the start")
    print("\n| case | current | previous | previous/current | rounds | |\n"
          "|---|---:|---:|---:|---:|---|")
    ratios, slower, start = [], [], time.perf_counter()
    for name, make, rounds in cases:
        now, before, ran = time_case(make, current, previous, rounds)
        ratio = before / now
        ratios.append(ratio)
        flag = "slower" if ratio < SLOWER else ""
        if flag:
            slower.append(name)
        print(f"| {name} | {seconds(now)} | {seconds(before)} | {ratio:.3f} | {ran} | {flag} |",
              flush=True)
    print(f"\n{len(cases)} cases in {time.perf_counter() - start:.0f} s, {load_average()} at "
          f"the end; previous/current from {min(ratios):.3f} to {max(ratios):.3f}, median "
          f"{statistics.median(ratios):.3f}; {len(slower)} below {SLOWER}"
          + (f": {', '.join(slower)}" if slower else ""))


if __name__ == "__main__":
    main()
