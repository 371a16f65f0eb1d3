"""Every function of _cpp_core on realistic inputs, with readable output.

Each area of the module has its own section file beside this one
(demo_<area>.py with a run() function); sections run in the order below.
"""
import importlib
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
SECTIONS = ["demo_implied_vol", "demo_heston", "demo_sabr", "demo_rolling_ols", "demo_adf",
            "demo_kpss"]


def main():
    sys.path.insert(0, str(HERE))
    for name in SECTIONS:
        if (HERE / f"{name}.py").exists():
            importlib.import_module(name).run()
            print()


if __name__ == "__main__":
    main()
