#!/usr/bin/env bash
# Fresh machine to green: installs the dependencies, configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Each phase prints its wall time: the build budget (docs/architecture.md) is read from these.
started=$SECONDS
phase() {
  echo "test.sh: $1 took $((SECONDS - started)) s"
  started=$SECONDS
}
bash tools/setup.sh
# Layers first: a wrong-way include fails in a second, before anything builds.
python3 tools/check_includes_test.py
python3 tools/check_includes.py
# The binding generator's table checks and output.
python3 tools/bindgen/bindgen_test.py
# The build-time report's reading of Ninja's log.
python3 tools/build_times_test.py
# The frame outline the showcase's frame check compares.
python3 tools/frame_check_test.py
# The idle-frame figure's reading of /proc.
python3 tools/idle_cpu_test.py
# The hostile-script runner's hooks into the showcase and its reading of a run.
python3 tools/hostile_script_test.py
# The handover sweep's case list from the tables and its runner's reading of a run.
python3 tools/bindgen/handovers_test.py && python3 tools/handover_sweep_test.py
# Formatting: the tree as .clang-format writes it (bash tools/format.sh rewrites it).
bash tools/format.sh --check
# Headers that compile alone: those this branch changed and their includers (all: no argument).
bash tools/check_headers.sh --changed
phase "setup and checks"
jobs="$(nproc)"
# The tested build: assertions on (the thread checks' death tests need them), and a warning in
# the project's own code fails it. tools/run-sample.sh configures build/ with the same flags.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_ASSERTIONS=ON \
  -DKS_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j "$jobs"
phase "configure and build"
ctest --test-dir build --output-on-failure -j "$jobs"
phase "tests"
