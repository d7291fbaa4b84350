#!/usr/bin/env bash
# Builds the tests with a sanitizer in its own build folder and runs them.
#   bash tools/sanitize.sh thread  [ctest -L label]    e.g. bash tools/sanitize.sh thread -L tsan
#   bash tools/sanitize.sh address [ctest -L label]    e.g. bash tools/sanitize.sh address -L asan
#   bash tools/sanitize.sh undefined [ctest args]      UndefinedBehaviorSanitizer (build-undefined)
#   bash tools/sanitize.sh address,undefined [args]    both at once (build-address-undefined)
# Labels: "tsan" marks the concurrency-heavy test programs; every test program carries "asan"
# (the whole suite runs clean under AddressSanitizer with leak checking); "v8" marks the programs
# that link the script engine (bash tools/sanitize.sh thread -L v8; CTest adds the V8 library's
# suppressions, tools/tsan.supp, to TSAN_OPTIONS for them). With no label every test runs.
# JOBS=4 bash tools/sanitize.sh ... builds and tests with 4 jobs (default: nproc).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
kind="${1:?usage: sanitize.sh thread|address|undefined|address,undefined [ctest args]}"
shift
jobs="${JOBS:-$(nproc)}"
dir="build-${kind//,/-}"
# Assertions on, as in tools/test.sh: the thread checks' death tests need them.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_ASSERTIONS=ON -DKS_SANITIZE="$kind" \
  -DKS_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
# V8 reserves huge virtual ranges and runs its own signal handling: keep ASan's defaults lenient.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allow_user_segv_handler=1}"
# One false leak report of a thread starting at exit: see the file.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(pwd)/tools/lsan.supp}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1}"
# Undefined behaviour fails the test that reached it, with the stack of the first report
# (tools/ubsan.supp: a third-party header's own, as for the fuzz scripts). CTest appends the same
# options to every test's UBSAN_OPTIONS, so a plain ctest in the build folder fails on one too.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$(pwd)/tools/ubsan.supp}"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
