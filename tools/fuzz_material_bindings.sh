#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the material bindings' converters
# (tools/fuzz/material_bindings_fuzzer.cpp): JSON text parsed by the script engine, turned into
# material records, property maps, per-pass defines and state overrides and property lists. A
# CMake build of the engine's libraries with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, in build-fuzz/cmake (shared with the other CMake-built targets).
#   bash tools/fuzz_material_bindings.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/material_bindings, seeds/material_bindings,
# artifacts/material_bindings-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/material_bindings" "$out/seeds/material_bindings"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build material_bindings_fuzzer
dir="$fuzz_dir"

# Seeds of our own, written by the script the replay tests use.
bash tools/fuzz/write_seeds.sh material_bindings "$out/seeds/material_bindings"
regressions=()
[ -d tools/fuzz/regressions/material_bindings ] && regressions=(tools/fuzz/regressions/material_bindings)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$dir/tools/fuzz/material_bindings_fuzzer" "$out/corpus/material_bindings" "$out/seeds/material_bindings" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/material_bindings-" -print_final_stats=1 -close_fd_mask=1 "$@"
