# Every target sets up what it needs: a fresh clone only needs `make demo`
# or `make test`. Python 3.12 is found by scripts/find-python.
VENV      := .venv
PY        := $(VENV)/bin/python
TEST_VENV := build/test-venv
SOURCES   := pyproject.toml CMakeLists.txt $(shell find native src -type f 2>/dev/null)
BUILD     := "pybind11>=3.1,<3.2" "scikit-build-core>=0.10" cmake ninja
TESTING   := pytest mypy

.PHONY: demo test wheel bench clean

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

clean:
	rm -rf $(VENV) build dist
