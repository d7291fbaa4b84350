#!/usr/bin/env bash
# Builds and runs the libFuzzer target for GLSL sources (tools/fuzz/shader_bindings_fuzzer.cpp):
# patchShaderBindings over the input, twice. Its unit of the render core is built with clang,
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage in build-fuzz/cmake
# (shared with tools/fuzz_mesh.sh).
#   bash tools/fuzz_shader_bindings.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/shader_bindings, seeds/shader_bindings,
# artifacts/shader_bindings-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/shader_bindings" "$out/seeds/shader_bindings"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build shader_bindings_fuzzer
dir="$fuzz_dir"

bash tools/fuzz/write_seeds.sh shader_bindings "$out/seeds/shader_bindings"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Undefined behaviour stops the run, so that its input lands in artifacts/.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
regressions=()
[[ -d tools/fuzz/regressions/shader_bindings ]] && regressions=(tools/fuzz/regressions/shader_bindings)
"$dir/tools/fuzz/shader_bindings_fuzzer" "$out/corpus/shader_bindings" \
    "$out/seeds/shader_bindings" "${regressions[@]}" -max_total_time="$seconds" \
    -max_len=16384 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/shader_bindings-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
