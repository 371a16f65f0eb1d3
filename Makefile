# Everything a fresh machine needs: `make demo` and `make test`.
# Both are idempotent; a second run rebuilds only what changed.

VENV      := .venv
PY        := $(VENV)/bin/python
BUILD_DIR := build/release
DEPS      := $(VENV)/.deps-installed
BUILT     := $(BUILD_DIR)/.installed

SOURCES := $(shell find src tests/internal -name '*.cpp' -o -name '*.h') CMakeLists.txt pyproject.toml

.PHONY: all demo test bench build clean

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
$(BUILT): $(DEPS) $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps \
	    -Cbuild-dir=$(BUILD_DIR) \
	    -Ccmake.define.CPP_CORE_BUILD_INTERNAL=ON .
	touch $@

build: $(BUILT)

demo: $(BUILT)
	$(PY) examples/demo.py

test: $(BUILT)
	$(PY) -m pytest -q tests

bench: $(BUILT)
	@for script in bench/bench_*.py; do \
	    echo "== $$script"; $(PY) $$script || exit 1; done

clean:
	rm -rf build $(VENV)
