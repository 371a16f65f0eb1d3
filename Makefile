# Everything a fresh machine needs: `make demo` and `make test`.
# Both are idempotent; a second run rebuilds only what changed.

VENV      := .venv
PY        := $(VENV)/bin/python
BUILD_DIR := build/release
DEPS      := $(VENV)/.deps-installed
BUILT     := $(BUILD_DIR)/.installed

SOURCES := $(shell find src tests/internal -name '*.cpp' -o -name '*.h' -o -name '*.pyi' -o -name '*.py' -o -name py.typed) \
    CMakeLists.txt pyproject.toml README.md LICENSE

.PHONY: all demo test fuzz bench sanitize wheel build clean lint

all: build

$(PY):
	"$$(scripts/find-python310)" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(DEPS): requirements-dev.txt | $(PY)
	$(PY) -m pip install --quiet -r requirements-dev.txt
	touch $@

# The module is built by scikit-build-core into a persistent build directory,
# so rebuilding after a change compiles only what changed. The test module
# _cpp_core_internal is built beside it.
# Warnings are errors in this build, the one the tests run against.
$(BUILT): $(DEPS) $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps \
	    -Cbuild-dir=$(BUILD_DIR) \
	    -Ccmake.define.CPP_CORE_BUILD_INTERNAL=ON -Ccmake.define.CPP_CORE_WERROR=ON .
	touch $@

build: $(BUILT)

demo: $(BUILT)
	$(PY) examples/demo.py

test: $(BUILT)
	$(PY) -m pytest -q

# Every public function called with generated garbage in long-lived child
# processes, watched for crashes, hangs and leaks (tests/fuzz; `make test`
# runs a short budget). A finding prints the call and the seed:index that
# rebuilds it: python -m tests.fuzz --replay SEED:INDEX.
FUZZ_CALLS ?= 100000
FUZZ_SEED  ?= 1
FUZZ_JOBS  ?= 2
fuzz: $(BUILT)
	$(PY) -m tests.fuzz --calls $(FUZZ_CALLS) --seed $(FUZZ_SEED) --jobs $(FUZZ_JOBS)

# The checks of .pre-commit-config.yaml, with the same pinned tools: formatting
# of the C++ sources, ruff, mypy --strict on the package's sources and the
# examples (what it checks is set in pyproject.toml), stubtest of the stub of
# cpp_core._ext against the built extension, and spelling. mypy reads the
# installed _cpp_core stub and stubtest imports the installed extension, so
# the build comes first.
lint: $(BUILT)
	$(VENV)/bin/clang-format --style=file --dry-run --Werror $$(git ls-files '*.cpp' '*.h')
	$(VENV)/bin/ruff check .
	$(VENV)/bin/mypy
	$(PY) -m mypy.stubtest cpp_core._ext
	$(VENV)/bin/codespell $$(git ls-files)

# Every benchmark script, then one table of ratios (also copied into README.md).
bench: $(BUILT)
	@rm -f build/bench/*.json
	@for module in adf calibration cpp_core cpp_core_timeseries heston implied_vol kpss rolling_ols thread_pool chain_surface scale_out timeseries_layout cpp_core_stattests cpp_core_vr_johansen; do \
	    echo "== bench.$$module"; $(PY) -m bench.$$module || exit 1; done
	$(PY) -m bench.report

# The whole suite against a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. The interpreter itself is not instrumented, so the
# sanitizer runtimes are preloaded; leak checking is left to valgrind, since
# the interpreter keeps memory alive at exit by design.
SAN_DIR := build/sanitize
SAN_ENV := LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    PYTHONPATH=$(SAN_DIR)/lib

$(SAN_DIR)/.built: $(DEPS) $(SOURCES)
	PATH="$(abspath $(VENV))/bin:$$PATH" cmake -S . -B $(SAN_DIR) -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCPP_CORE_SANITIZE=ON -DCPP_CORE_BUILD_INTERNAL=ON \
	    -DPython_EXECUTABLE="$(abspath $(PY))" -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" \
	    -DCMAKE_LIBRARY_OUTPUT_DIRECTORY="$(abspath $(SAN_DIR))/lib" >/dev/null
	PATH="$(abspath $(VENV))/bin:$$PATH" cmake --build $(SAN_DIR)
	touch $@

sanitize: $(BUILT) $(SAN_DIR)/.built
	$(SAN_ENV) $(PY) -c "import _cpp_core, sys; assert '$(SAN_DIR)' in _cpp_core.__file__, _cpp_core.__file__"
	$(SAN_ENV) $(PY) -c "import cpp_core._ext as e; assert '$(SAN_DIR)' in e.__file__, e.__file__"
	$(SAN_ENV) $(PY) -m pytest -q -p no:cacheprovider

# A release wheel, built in isolation from PyPI as any user's pip would.
wheel: | $(PY)
	$(PY) -m pip wheel --quiet --no-deps --wheel-dir dist .

clean:
	rm -rf build dist $(VENV)
