#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the effect records and the effect asset
# (tools/fuzz/effect_bindings_fuzzer.cpp): JSON text parsed by the script engine, converted as
# shader, technique, pass and combination descriptions and set on an effect asset, with views
# kept across the setters that replace their storage. A CMake build of the engine's libraries
# with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage, in
# build-fuzz/cmake (shared with the other CMake-built targets).
#   bash tools/fuzz_effect_bindings.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/effect_bindings, seeds/effect_bindings,
# artifacts/effect_bindings-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/effect_bindings" "$out/seeds/effect_bindings"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build effect_bindings_fuzzer
dir="$fuzz_dir"

# Seeds of our own, written by the script the replay tests use.
bash tools/fuzz/write_seeds.sh effect_bindings "$out/seeds/effect_bindings"
regressions=()
[ -d tools/fuzz/regressions/effect_bindings ] && regressions=(tools/fuzz/regressions/effect_bindings)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$dir/tools/fuzz/effect_bindings_fuzzer" "$out/corpus/effect_bindings" "$out/seeds/effect_bindings" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/effect_bindings-" -print_final_stats=1 -close_fd_mask=1 "$@"
