# Set-up, build and checks on a fresh Debian machine with pyenv's CPython 3.12.
#   make demo   - set everything up, build, run the demo search
#   make test   - set everything up, build, run the C++ and Python tests
#   make bench  - set everything up, build, run the engine benchmark (minutes)
# Each step is skipped when its inputs have not changed.

SHELL := /bin/bash
PY312 := $(shell ls -d $$(pyenv root 2>/dev/null || echo $$HOME/.pyenv)/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)
VENV := .venv
PY := $(VENV)/bin/python
CMAKE := $(VENV)/bin/cmake
STAMPS := $(VENV)/.stamps
JOBS := $(shell nproc)
APT_PACKAGES := libgtest-dev binutils
CORE_SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp') CMakeLists.txt
PY_SOURCES := $(shell find python -type f -not -path '*/__pycache__/*') pyproject.toml

.PHONY: demo test bench setup build cpp-tests py-tests clean

demo: build
	$(PY) -m corvanta demo

test: cpp-tests py-tests

# Not part of `test`: it takes minutes and its figures depend on the machine.
bench: build
	$(PY) bench/bench_engine.py

setup: $(STAMPS)/apt $(STAMPS)/pip

$(STAMPS)/apt:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(APT_PACKAGES); \
	fi
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/venv:
	@test -n "$(PY312)" || { echo "CPython 3.12 not found under pyenv" >&2; exit 1; }
	$(PY312) -m venv $(VENV)
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/pip: $(STAMPS)/venv requirements-dev.txt
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet -r requirements-dev.txt
	@touch $@

build: $(STAMPS)/package

# The package, installed (not editable) into the venv; scikit-build-core keeps
# its CMake build under build/ so rebuilds are incremental.
$(STAMPS)/package: $(STAMPS)/pip $(CORE_SOURCES) $(PY_SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps .
	@touch $@

build/cpp/CMakeCache.txt: $(STAMPS)/apt $(STAMPS)/pip
	$(CMAKE) -S . -B build/cpp -G Ninja -DCORVANTA_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

cpp-tests: build/cpp/CMakeCache.txt
	$(CMAKE) --build build/cpp -j $(JOBS)
	cd build/cpp && ../../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)

py-tests: build
	$(PY) -m pytest

clean:
	rm -rf build $(VENV)
