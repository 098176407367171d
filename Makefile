# Every target sets up what it needs: a fresh clone only needs `make demo`
# or `make test`. The interpreter is found by scripts/find-python: 3.12,
# or the one $PYTHON names (PYTHON=python3.13 make test builds and tests
# the 3.13 wheel). Each interpreter has environments and wheels of its own;
# 3.12's keep the plain names.
#
# The pinned tools (tools/requirements.txt and tools/zig.txt: the build
# backend, zig and the release tools, the linters; every lock in tools/ is
# hashed and installed with --require-hashes) live outside the clone, in one environment per
# user that scripts/tools-venv makes on first use and every clone shares;
# `make clean` leaves it, `make clean-tools` removes it. What a clone builds
# is made again only when its inputs change.
SHELL     := bash
CP        := $(shell sh scripts/find-python --tag 2>/dev/null)
FOR       := $(if $(filter cp312,$(CP)),,-$(CP))
TOOLS     := $(shell scripts/tools-venv --path 2>/dev/null)
TOOLS_PY  := $(TOOLS)/bin/python
ZIG       := $(TOOLS)/bin/zig
TOOLS_OK  := $(TOOLS)/.complete
VENV      := .venv$(FOR)
PY        := $(VENV)/bin/python
TEST_VENV := build/test-venv$(FOR)
# Everything that goes into a wheel: a change to any of them builds it again.
SOURCES   := pyproject.toml CMakeLists.txt README.md LICENSE LICENSES.md $(wildcard LICENSE-*.txt) \
             $(shell find native src -type f -not -path '*/__pycache__/*' 2>/dev/null)
# The build backend and its tools, at the versions pinned for the tools.
SAN_VENV  := build/sanitize-venv$(FOR)
SANITIZE  := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
FUZZ_SECONDS ?= 60
# The suite runs on every core; tests marked `platforms` check the other
# platforms' builds (cross-compiled, run under qemu and wine) and run in
# `make test-platforms`.
PYTEST    := -m pytest -n auto

.PHONY: demo test test-platforms wheel wheels bench mutate test-sanitize test-sdist fuzz warnings lint format lock clean clean-tools

$(TOOLS_OK): tools/requirements.txt tools/zig.txt
	scripts/tools-venv >/dev/null

# The development environment: the build backend, the package built from
# source with the system compiler, the test tools.
$(PY):
	@py=$$(sh scripts/find-python) && echo "using $$py" && "$$py" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(VENV)/.tools: $(PY) tools/dev.txt
	$(PY) -m pip install --quiet --require-hashes -r tools/dev.txt
	@touch $@

# Installed like a user installs it from source, so demo runs what pip
# builds with the system compiler.
$(VENV)/.installed: $(VENV)/.tools $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps .
	@touch $@

demo: $(VENV)/.installed
	$(PY) examples/demo.py

# The release wheels are built with zig's clang, with libc++ linked in,
# against glibc 2.17 (manylinux2014) or musl 1.2: the system compiler's
# libstdc++ and glibc would need 2.34. scripts/release-wheel holds what
# differs between targets (triple, libgcc_s, module suffix, platform tag)
# and checks each wheel with auditwheel. `make wheel` builds this machine's
# manylinux wheel, the one the suite runs against; `make wheels` builds the
# sdist and every Linux wheel into dist/.
ARCH      := $(shell uname -m)
NATIVE    := manylinux_2_17_$(ARCH)
TARGETS   := manylinux_2_17_x86_64 manylinux_2_17_aarch64 musllinux_1_2_x86_64 musllinux_1_2_aarch64
WHEEL     := build/wheel-$(NATIVE)$(FOR).stamp
WHEEL_GLOB = dist/varnhold-*-$(CP)-$(CP)-*$(NATIVE)*.whl

$(WHEEL): $(TOOLS_OK) $(SOURCES) scripts/release-wheel scripts/zig-c++
	rm -f $(WHEEL_GLOB)
	PY=$(TOOLS_PY) scripts/release-wheel $(NATIVE) dist
	@touch $@

wheel: $(WHEEL)

# The sdist and every Linux wheel, checked, this machine's built a second
# time elsewhere to show it is reproducible (scripts/wheels).
wheels: $(TOOLS_OK)
	PY=$(TOOLS_PY) scripts/wheels $(NATIVE) $(TARGETS)

# The suite and the benchmark run against the release wheel, installed into
# an environment of their own, never against the source tree. The
# environment is made once; a new wheel replaces the old one in it.
$(TEST_VENV)/.tools: $(TOOLS_OK) tools/test.txt
	rm -rf $(TEST_VENV)
	py=$$(sh scripts/find-python) && "$$py" -m venv --without-pip $(TEST_VENV)
	$(TOOLS_PY) -m pip --python $(TEST_VENV)/bin/python install --quiet --disable-pip-version-check \
	    --require-hashes -r tools/test.txt
	@touch $@

$(TEST_VENV)/.installed: $(TEST_VENV)/.tools $(WHEEL)
	$(TOOLS_PY) -m pip --python $(TEST_VENV)/bin/python install --quiet --disable-pip-version-check \
	    --force-reinstall --no-deps $(WHEEL_GLOB)
	@touch $@

test: $(TEST_VENV)/.installed
	$(TEST_VENV)/bin/python $(PYTEST) -m "not platforms"

# The checks of the other platforms: the codec's kernels built by zig for
# musl, aarch64 and Windows and run natively, under qemu and under wine,
# built by Debian's aarch64 cross compiler, and compiled in clang's MSVC mode.
test-platforms: $(TEST_VENV)/.installed $(TOOLS_OK)
	ZIG=$(ZIG) $(TEST_VENV)/bin/python $(PYTEST) -m platforms

bench: $(TEST_VENV)/.installed
	$(TEST_VENV)/bin/python bench/bench.py

# Mutation testing, on demand (never part of make test or .ci/run): mutmut
# mutates the Python layer, one change at a time, in a copy of src/varnhold
# beside this machine's release modules, and runs the tests that reach each
# change; then each call that mutation/call_faults.py swaps for another
# (stat for lstat, a link followed for one not followed ...) at every place
# of the Python layer, and each hand-made fault of mutation/native_faults.py
# built into the native modules, is tried. Survivors are printed, but for those
# that mutation/equivalent.txt (or call_faults.py's own list) says no input
# can tell apart.
MUTATE_VENV := build/mutate-venv$(FOR)

# The lock is its own constraint as well: textual asks for
# markdown-it-py[linkify], which pip takes as a requirement apart from
# the pinned markdown-it-py and, without the constraint, resolves to a
# newer release that has no digest in the lock.
$(MUTATE_VENV)/.installed: $(TOOLS_OK) tools/mutate.txt $(WHEEL)
	rm -rf $(MUTATE_VENV)
	py=$$(sh scripts/find-python) && "$$py" -m venv --without-pip $(MUTATE_VENV)
	$(TOOLS_PY) -m pip --python $(MUTATE_VENV)/bin/python install --quiet --disable-pip-version-check \
	    --require-hashes -r tools/mutate.txt -c tools/mutate.txt
	$(TOOLS_PY) -m pip --python $(MUTATE_VENV)/bin/python install --quiet --disable-pip-version-check \
	    --no-deps $(WHEEL_GLOB)
	@touch $@

mutate: $(MUTATE_VENV)/.installed
	$(MUTATE_VENV)/bin/python mutation/run.py
	$(MUTATE_VENV)/bin/python mutation/call_faults.py
	$(MUTATE_VENV)/bin/python mutation/planted_faults.py
	$(MUTATE_VENV)/bin/python mutation/native_faults.py $(TOOLS)/bin/cmake $(TOOLS)/bin/ninja \
	    "$$($(TOOLS_PY) -m pybind11 --cmakedir)"

# What a distribution does with the sdist: build it, install it with the
# system compiler and no build isolation, and run the suite that it holds
# against what was installed. SDIST names one made before (make wheels
# makes the one the release ships); otherwise one is made here.
SDIST_VENV := build/sdist-venv$(FOR)

test-sdist: $(TOOLS_OK)
	rm -rf build/sdist$(FOR) $(SDIST_VENV)
	mkdir -p build/sdist$(FOR)
	$(if $(SDIST),cp $(SDIST) build/sdist$(FOR)/,$(TOOLS_PY) -m build --sdist --no-isolation --outdir build/sdist$(FOR) .)
	py=$$(sh scripts/find-python) && "$$py" -m venv --without-pip $(SDIST_VENV)
	$(TOOLS_PY) -m pip --python $(SDIST_VENV)/bin/python install --quiet --disable-pip-version-check \
	    --require-hashes -r tools/dev.txt
	$(TOOLS_PY) -m pip --python $(SDIST_VENV)/bin/python install --quiet --disable-pip-version-check \
	    --no-build-isolation --no-deps build/sdist$(FOR)/varnhold-*.tar.gz
	tar -xzf build/sdist$(FOR)/varnhold-*.tar.gz -C build/sdist$(FOR)
	cd build/sdist$(FOR)/varnhold-*/ && $(CURDIR)/$(SDIST_VENV)/bin/python $(PYTEST) -m "not platforms"

# Both modules built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in an environment of their own. The interpreter is not instrumented, so
# the sanitizer runtime is preloaded, with the C++ runtime so that its
# exception interceptors find it; PYTHONMALLOC=malloc routes Python's own
# allocations through it too. Leak detection is off: every allocation of
# the modules has the interpreter on its stack, so no suppression can tell
# the interpreter's leaks at exit from ours; the suite's own growth checks
# (tests/test_leaks.py) cover leaks instead.
SANITIZED := LD_PRELOAD="$$(c++ -print-file-name=libasan.so) $$(c++ -print-file-name=libstdc++.so)" \
             PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(SAN_VENV)/.installed: $(TOOLS_OK) tools/dev.txt $(SOURCES)
	test -x $(SAN_VENV)/bin/python || { py=$$(sh scripts/find-python) && "$$py" -m venv $(SAN_VENV); }
	$(SAN_VENV)/bin/python -m pip install --quiet --disable-pip-version-check \
	    --require-hashes -r tools/dev.txt
	$(SAN_VENV)/bin/python -m pip install --quiet --no-build-isolation --no-deps . \
	    --config-settings=build-dir=build/sanitize$(FOR) \
	    --config-settings=cmake.build-type=RelWithDebInfo \
	    --config-settings=install.strip=false \
	    "--config-settings=cmake.define.CMAKE_CXX_FLAGS=$(SANITIZE)" \
	    "--config-settings=cmake.define.CMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"
	@touch $@

# The whole suite under the sanitizers, the kernels' C++ test included.
test-sanitize: $(SAN_VENV)/.installed
	$(SANITIZED) VARNHOLD_TEST_CXXFLAGS="$(SANITIZE)" $(SAN_VENV)/bin/python $(PYTEST) -m "not address_limit and not platforms"

# Each fuzz target for FUZZ_SECONDS, then every input it kept replayed
# under the sanitizers (scripts/fuzz).
fuzz: $(VENV)/.installed $(SAN_VENV)/.installed
	scripts/fuzz $(FUZZ_SECONDS) $(PY) env $(SANITIZED) $(SAN_VENV)/bin/python

# Both modules and the kernels' test, built with g++ and with clang++ with
# every warning that matters turned into an error (scripts/warnings).
STRICT := -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror

warnings: $(TOOLS_OK)
	scripts/warnings $(TOOLS) "$(STRICT)" g++ clang++

# Formatting and lint are the tools' work: ruff for Python, clang-format for
# C++, actionlint and zizmor (offline: no GitHub lookups) for the CI
# workflow, all pinned in tools/requirements.txt;
# `make format` rewrites what `make lint` finds. The lint also shows that
# cibuildwheel's settings name the four macOS and Windows wheels of the CI
# matrix, and no Linux one.
CXX_SOURCES  = $(shell git ls-files 'native/*.cpp' 'native/*.hpp' 'tests/*.cpp')
IDENTIFIERS := $(foreach cp,cp312 cp313 cp314,$(cp)-macosx_x86_64 $(cp)-macosx_arm64) \
               $(foreach arch,amd64 arm64,$(foreach cp,cp312 cp313 cp314,$(cp)-win_$(arch)))

lint: $(TOOLS_OK)
	$(TOOLS)/bin/ruff check .
	$(TOOLS)/bin/ruff format --check .
	$(TOOLS)/bin/clang-format --dry-run -Werror $(CXX_SOURCES)
	$(TOOLS)/bin/actionlint .github/workflows/*.yml
	$(TOOLS)/bin/zizmor --offline --quiet .github/
	scripts/check-cibuildwheel $(TOOLS)/bin/cibuildwheel $(IDENTIFIERS)

format: $(TOOLS_OK)
	$(TOOLS)/bin/ruff check --fix .
	$(TOOLS)/bin/ruff format .
	$(TOOLS)/bin/clang-format -i $(CXX_SOURCES)

clean:
	rm -rf $(VENV) build dist

# Every hashed lock in tools/, from its .in file or pyproject.toml's
# dependency group test (scripts/lock).
LOCKS := requirements zig dev cibuildwheel build release test mutate

lock: $(TOOLS_OK)
	scripts/lock $(TOOLS)/bin/uv $(LOCKS)

# The shared tools, and zig's cache of what it built with them.
clean-tools:
	rm -rf "$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/varnhold"
