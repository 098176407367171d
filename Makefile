# Every target sets up what it needs: a fresh clone only needs `make demo`
# or `make test`. Python 3.12 is found by scripts/find-python.
VENV      := .venv
PY        := $(VENV)/bin/python
TEST_VENV := build/test-venv
SOURCES   := pyproject.toml CMakeLists.txt $(shell find native src -type f 2>/dev/null)
BUILD     := "pybind11>=3.1,<3.2" "scikit-build-core>=0.10" cmake ninja
TESTING   := pytest mypy
SAN_VENV  := build/sanitize-venv
SANITIZE  := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer

.PHONY: demo test wheel bench test-sanitize clean

# The development environment: build tools, the package, the test tools.
$(PY):
	@py=$$(sh scripts/find-python) && echo "using $$py" && "$$py" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet $(BUILD) dill $(TESTING)

# Installed like a user installs it, so demo and bench run what pip installs.
$(VENV)/.installed: $(PY) $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps .
	@touch $@

demo: $(VENV)/.installed
	$(PY) examples/demo.py

bench: $(VENV)/.installed
	$(PY) bench/bench.py

wheel: $(PY)
	rm -rf dist
	$(PY) -m pip wheel --quiet --no-build-isolation --no-deps --wheel-dir dist .
	@ls dist/varnhold-*-cp312-cp312-*.whl

# The suite runs against the wheel, installed into an environment made anew
# for it, never against the source tree.
test: wheel
	rm -rf $(TEST_VENV)
	$(PY) -m venv $(TEST_VENV)
	$(TEST_VENV)/bin/python -m pip install --quiet dist/varnhold-*-cp312-cp312-*.whl $(TESTING)
	$(TEST_VENV)/bin/python -m pytest

# Both modules built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in an environment of their own, under the whole suite. The interpreter is
# not instrumented, so the sanitizer runtime is preloaded, with the C++
# runtime so that its exception interceptors find it; PYTHONMALLOC=malloc
# routes Python's own allocations through it too. Leak detection is off:
# every allocation of the modules has the interpreter on its stack, so no
# suppression can tell the interpreter's leaks at exit from ours. The
# suite's own growth checks (tests/test_leaks.py) cover leaks instead.
test-sanitize: $(PY)
	rm -rf $(SAN_VENV)
	$(PY) -m venv $(SAN_VENV)
	$(SAN_VENV)/bin/python -m pip install --quiet $(BUILD) dill $(TESTING)
	$(SAN_VENV)/bin/python -m pip install --quiet --no-build-isolation --no-deps . \
	    --config-settings=build-dir=build/sanitize \
	    --config-settings=cmake.build-type=RelWithDebInfo \
	    --config-settings=install.strip=false \
	    "--config-settings=cmake.define.CMAKE_CXX_FLAGS=$(SANITIZE)" \
	    "--config-settings=cmake.define.CMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"
	LD_PRELOAD="$$(c++ -print-file-name=libasan.so) $$(c++ -print-file-name=libstdc++.so)" PYTHONMALLOC=malloc \
	    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    VARNHOLD_TEST_CXXFLAGS="$(SANITIZE)" \
	    $(SAN_VENV)/bin/python -m pytest -m "not address_limit"

clean:
	rm -rf $(VENV) build dist
