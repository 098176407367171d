# Every target sets up what it needs: a fresh clone only needs `make demo`
# or `make test`. The environment lives in .venv, built with Python 3.12.
VENV     := .venv
PY       := $(VENV)/bin/python
SOURCES  := pyproject.toml CMakeLists.txt $(shell find native src -type f 2>/dev/null)

.PHONY: demo test bench clean

$(PY):
	@py=$$(sh scripts/find-python) && echo "using $$py" && "$$py" -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet "pybind11>=3.1,<3.2" "scikit-build-core>=0.10" cmake ninja dill pytest

# The package is installed like a user would install it (no editable
# magic), so the tests run against exactly what pip puts in site-packages.
$(VENV)/.installed: $(PY) $(SOURCES)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps .
	@touch $@

demo: $(VENV)/.installed
	$(PY) examples/demo.py

test: $(VENV)/.installed
	$(PY) -m pytest

bench: $(VENV)/.installed
	$(PY) bench/bench.py

clean:
	rm -rf $(VENV) build dist
