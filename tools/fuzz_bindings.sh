#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the generated record and list converters
# (tools/fuzz/bindings_kit_fuzzer.cpp): JSON text parsed by the script engine and passed to a
# record of every field kind, lists of records and the list converters. It needs the script
# engine, so this is a CMake build of the engine's libraries with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage, in build-fuzz/cmake (shared with the
# mesh and unzip targets).
#   bash tools/fuzz_bindings.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/bindings, seeds/bindings, artifacts/bindings-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/bindings" "$out/seeds/bindings"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build bindings_kit_fuzzer
dir="$fuzz_dir"

# Seeds of our own, written by the script the replay tests use.
bash tools/fuzz/write_seeds.sh bindings "$out/seeds/bindings"
regressions=()
[ -d tools/fuzz/regressions/bindings ] && regressions=(tools/fuzz/regressions/bindings)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$dir/tools/fuzz/bindings_kit_fuzzer" "$out/corpus/bindings" "$out/seeds/bindings" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/bindings-" -print_final_stats=1 -close_fd_mask=1 "$@"
