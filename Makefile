# Set-up, build and checks on a fresh Debian machine with pyenv's CPython 3.12.
#   make demo     - set everything up, build, run the whole road on the shipped
#                   demo log: map, stream, replay on an embedded DuckDB
#   make test     - set everything up, build, run the C++ tests and the
#                   Python tests, plain and under ASan+UBSan, and the musl
#                   build's C++ tests and link check, and the documentation
#                   site built with warnings as errors
#   make bench    - set everything up, build, run the engine, memory, method,
#                   exact-method, preparation, restarts, mapping, planted, family,
#                   default-method, query-log, log-reading (against DuckDB
#                   and polars), settling, time-limit, cluster, read-statement,
#                   writes, size-rule, stream and replay benchmarks (minutes;
#                   BENCH_FULL=1 adds the long time limits)
#   make docs     - the documentation site (mkdocs, --strict) in build/site
#   make asan     - the C++ tests built with AddressSanitizer + UBSan (build/asan)
#   make tsan     - the C++ tests built with ThreadSanitizer (build/tsan)
#   make py-asan  - the Python tests against an ASan+UBSan build of the extension
#   make py-tsan  - the Python tests against a TSan build of the extension
#   make musl     - the C++ tests built for x86-64 musl, and the link check of
#                   the extension modules built for it (build/musl)
# Each step is skipped when its inputs have not changed.

SHELL := /bin/bash
PY312 := $(shell ls -d $$(pyenv root 2>/dev/null || echo $$HOME/.pyenv)/versions/3.12.*/bin/python3.12 2>/dev/null | sort -V | tail -n 1)
VENV := .venv
PY := $(VENV)/bin/python
CMAKE := $(VENV)/bin/cmake
STAMPS := $(VENV)/.stamps
JOBS := $(shell nproc)
APT_PACKAGES := libgtest-dev googletest binutils postgresql
CORE_SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp') CMakeLists.txt
PY_SOURCES := $(shell find python -type f -not -path '*/__pycache__/*') pyproject.toml

.PHONY: demo test bench docs setup build cpp-tests py-tests asan tsan py-asan py-tsan musl clean

demo: $(STAMPS)/apt build
	$(PY) -m corvanta demo
	@echo
	@echo "Run corvanta yourself: . $(VENV)/bin/activate, then the commands above (or call $(VENV)/bin/corvanta ...)"

test: cpp-tests asan py-tests py-asan musl docs

# Not part of `test`: it takes minutes and its figures depend on the machine.
bench: $(STAMPS)/apt build $(STAMPS)/bench-pip
	$(PY) bench/bench_engine.py
	$(PY) bench/bench_memory.py
	$(PY) bench/bench_methods.py
	$(PY) bench/bench_exact.py
	$(PY) bench/bench_prepare.py
	$(PY) bench/bench_restarts.py
	$(PY) bench/bench_mapping.py
	$(PY) bench/bench_planted.py
	$(PY) bench/bench_families.py
	$(PY) bench/bench_auto.py
	$(PY) bench/bench_querylog.py
	$(PY) bench/bench_log_read.py
	$(PY) bench/bench_settle.py
	$(PY) bench/bench_time_limit.py $(if $(BENCH_FULL),--full)
	$(PY) bench/bench_cluster.py
	$(PY) bench/bench_synthesis.py
	$(PY) bench/bench_writes.py
	$(PY) bench/bench_writes.py --postgresql --scale 0.01
	$(PY) bench/bench_sizes.py
	$(PY) bench/bench_stream.py
	$(PY) bench/bench_replay.py

setup: $(STAMPS)/apt $(STAMPS)/pip

# The peers the log-reading benchmark measures against (polars; DuckDB is in
# requirements-dev.txt): for the benchmark only, not the package.
$(STAMPS)/bench-pip: $(STAMPS)/pip requirements-bench.txt
	$(PY) -m pip install --quiet -r requirements-bench.txt
	@touch $@

# The site reads the package's docstrings and stubs from python/, not the
# installed package: it needs no build.
docs: $(STAMPS)/pip
	NO_MKDOCS_2_WARNING=1 $(PY) -m mkdocs build --strict --quiet

$(STAMPS)/apt:
	@if ! dpkg -s $(APT_PACKAGES) >/dev/null 2>&1; then \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(APT_PACKAGES); \
	fi
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/venv:
	@test -n "$(PY312)" || { echo "CPython 3.12 not found under pyenv" >&2; exit 1; }
	$(PY312) -m venv $(VENV)
	@mkdir -p $(STAMPS) && touch $@

$(STAMPS)/pip: $(STAMPS)/venv requirements-dev.txt requirements-data.txt
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet -r requirements-dev.txt
	$(PY) -m pip install --quiet --no-deps -r requirements-data.txt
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

py-tests: $(STAMPS)/apt build
	$(PY) -m pytest

# Sanitizer builds, each in its own build directory. address = ASan + UBSan
# (any UBSan finding is fatal); thread = TSan.
SANITIZE_asan := address
SANITIZE_tsan := thread
SANITIZE_py-asan := address
SANITIZE_py-tsan := thread
SAN_ENV_address := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
SAN_ENV_thread := TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
SAN_RUNTIME_address := libasan.so
SAN_RUNTIME_thread := libtsan.so

build/asan/CMakeCache.txt build/tsan/CMakeCache.txt: build/%/CMakeCache.txt: $(STAMPS)/apt $(STAMPS)/pip
	$(CMAKE) -S . -B build/$* -G Ninja -DCORVANTA_TESTS=ON -DCORVANTA_SANITIZE=$(SANITIZE_$*) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"

asan tsan: %: build/%/CMakeCache.txt
	$(CMAKE) --build build/$* -j $(JOBS)
	cd build/$* && $(SAN_ENV_$(SANITIZE_$*)) ../../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)

# The Python tests against a sanitizer build of the extension: the modules
# are built in build/py-<san> and staged with the package sources in
# build/py-<san>/site, which goes first on the import path. The sanitizer
# runtime is preloaded into the (uninstrumented) interpreter, and the C++
# runtime with it: the interpreter does not link libstdc++, and the
# sanitizer's interceptor of C++ throws must find it at start-up. CPython
# leaks at exit by design, so leak detection is off. The tests of the built
# files and the wheel (loader view, other interpreters, stubs) are about the
# plain build and are left out.
SAN_PY_IGNORE := test_elf.py test_interpreters.py test_stubs.py test_wheel.py
build/py-asan/CMakeCache.txt build/py-tsan/CMakeCache.txt: build/%/CMakeCache.txt: $(STAMPS)/apt $(STAMPS)/pip
	$(CMAKE) -S . -B build/$* -G Ninja -DCORVANTA_PYTHON=ON -DCORVANTA_SANITIZE=$(SANITIZE_$*) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
	  -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

py-asan py-tsan: %: build/%/CMakeCache.txt
	$(CMAKE) --build build/$* -j $(JOBS)
	rm -rf build/$*/site && mkdir -p build/$*/site
	cp -r python/corvanta build/$*/site/ && cp build/$*/*.so build/$*/site/corvanta/
	cxx=$$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/$*/CMakeCache.txt) && \
	CORVANTA_SANITIZER=$(SANITIZE_$*) PYTHONPATH=$(abspath build/$*/site) \
	  LD_PRELOAD="$$($$cxx -print-file-name=$(SAN_RUNTIME_$(SANITIZE_$*))) $$($$cxx -print-file-name=libstdc++.so)" \
	  $(subst detect_leaks=1,detect_leaks=0,$(SAN_ENV_$(SANITIZE_$*))) \
	  $(PY) -m pytest -p no:cacheprovider --capture=sys $(SAN_PY_IGNORE:%=--ignore=tests/python/native/%)

# The core, the C++ tests and the extension modules built for x86-64 musl
# with zig's clang, musl and libc++ (pinned ziglang from PyPI), GoogleTest
# with them from Debian's sources. The test binary is static, so it runs
# here; it keeps musl's own 128 KiB default thread stack (the toolchain file
# says how), which the test of the search threads' stacks checks: at most
# 128 KiB plus the page rounding of the thread's mapping. The modules are
# built against this CPython 3.12's headers and checked by tests/musl. zig's
# cache (musl, libc++) stays in build/zig-cache. zig builds its runtimes anew
# for each kind of link it sees: the compiler checks are optimised like the
# build (else zig adds its UBSan runtime) and pybind11's LTO probe is off (it
# would cost a second libc++).
MUSL_ENV := ZIG_GLOBAL_CACHE_DIR=$(abspath build/zig-cache)
build/musl/CMakeCache.txt: $(STAMPS)/apt $(STAMPS)/pip cmake/zig-x86_64-linux-musl.cmake
	$(MUSL_ENV) $(CMAKE) --fresh -S . -B build/musl -G Ninja \
	  --toolchain $(abspath cmake/zig-x86_64-linux-musl.cmake) \
	  -DZIG=$$($(PY) -c 'import ziglang, pathlib; print(pathlib.Path(ziglang.__file__).with_name("zig"))') \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2 \
	  -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF -Wno-deprecated \
	  -DCORVANTA_TESTS=ON -DCORVANTA_GTEST_SOURCE_DIR=/usr/src/googletest \
	  -DCORVANTA_TEST_MAX_THREAD_STACK=$$((132 * 1024)) \
	  -DCORVANTA_PYTHON=ON -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DPython_INCLUDE_DIR=$$($(PY) -c 'import sysconfig; print(sysconfig.get_paths()["include"])') \
	  -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

musl: build/musl/CMakeCache.txt
	$(MUSL_ENV) $(CMAKE) --build build/musl -j $(JOBS)
	cd build/musl && ../../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)
	CORVANTA_MUSL_BUILD=$(abspath build/musl) $(PY) -m pytest -p no:cacheprovider tests/musl

clean:
	rm -rf build $(VENV)
