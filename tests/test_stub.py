"""The shipped type stub matches the module's real signatures."""
import ast
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import _cpp_core

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "module" / "_cpp_core.pyi"


def stub_functions():
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


# pybind11 annotates a 32-bit int parameter as SupportsInt | SupportsIndex, but
# the binding refuses a float (which has __int__) at run time: the stub says
# SupportsIndex alone, so that a type checker refuses it too.
INT_PARAMETER = {"typing.SupportsInt | typing.SupportsIndex": "typing.SupportsIndex"}


def shape(fn: ast.FunctionDef):
    """Names, annotations, defaults and result of a signature, as text."""
    a = fn.args
    params = a.posonlyargs + a.args
    defaults = [None] * (len(params) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    annotations = [ast.unparse(p.annotation) for p in params]
    return ([(p.arg, INT_PARAMETER.get(t, t), d) for p, t, d in zip(params, annotations, defaults)],
            ast.unparse(fn.returns))


def module_signature(name):
    line = getattr(_cpp_core, name).__doc__.splitlines()[0]
    return ast.parse(f"def {line}: ...").body[0]


def test_stub_lists_exactly_the_module_functions():
    public = [n for n in vars(_cpp_core) if not n.startswith("__")]
    assert list(stub_functions()) == public


@pytest.mark.parametrize("name", list(stub_functions()))
def test_stub_signature_matches_module(name):
    stub = stub_functions()[name]
    real = module_signature(name)
    assert shape(stub) == shape(real)
    # functions registered without names take their arguments by position only
    unnamed = all(p.arg.startswith("arg") for p in real.args.args)
    assert bool(stub.args.posonlyargs) == unnamed
    assert ast.get_docstring(stub).splitlines()[0] == getattr(_cpp_core, name).__doc__.strip().splitlines()[-1]


EXT_STUB = ROOT / "src" / "cpp_core" / "_ext.pyi"


def ext_stub_callables():
    """(name, stub) of every function and method the stub of cpp_core._ext
    declares; stubtest checks that each exists, not what it is called with."""
    for node in ast.parse(EXT_STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node
        elif isinstance(node, ast.ClassDef):
            yield from ((f"{node.name}.{item.name}", item) for item in node.body
                        if isinstance(item, ast.FunctionDef))


@pytest.mark.parametrize("name, stub", list(ext_stub_callables()))
def test_ext_stub_names_the_arguments_of_the_extension(name, stub):
    from cpp_core import _ext

    bound = _ext
    for part in name.split("."):
        bound = getattr(bound, part)
    real = ast.parse(f"def {bound.__doc__.splitlines()[0]}: ...").body[0]
    assert [a.arg for a in stub.args.args] == [a.arg for a in real.args.args]


def test_stub_is_installed_with_the_module():
    site = pathlib.Path(sysconfig.get_paths()["platlib"])
    assert (site / "_cpp_core-stubs" / "__init__.pyi").read_text() == STUB.read_text()


def test_mypy_accepts_the_examples_and_catches_misuse(tmp_path):
    examples = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "c"),
                               str(ROOT / "examples")], capture_output=True, text=True)
    assert examples.returncode == 0, examples.stdout + examples.stderr
    bad = tmp_path / "bad.py"
    bad.write_text("import _cpp_core\n"
                   "_cpp_core.implied_volatility(price=1.0)\n"
                   "_cpp_core.fast_kpss([1.0], nlags=4)\n"
                   "_cpp_core.rolling_ols([1.0], [1.0], [1.0], 20.0, 3)\n")
    misuse = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "c"),
                             str(bad)], capture_output=True, text=True)
    assert misuse.returncode == 1, misuse.stdout
    assert [line.split(":")[1] for line in misuse.stdout.splitlines() if "error:" in line] == [
        "2", "3", "4"], misuse.stdout
