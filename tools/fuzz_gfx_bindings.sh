#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the graphics bindings' copies and updates
# (tools/fuzz/gfx_bindings_fuzzer.cpp): JSON text parsed by the script engine, turned into script
# buffers at chosen offsets, regions, textures and counts, and passed to copyBuffersToTexture,
# copyTextureToBuffers, copyTexImagesToTexture, bindDescriptorSet, Buffer.update and
# CommandBuffer.updateBuffer on two recording devices (one behind the device agent). A CMake build
# of the engine's libraries with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer's coverage, in build-fuzz/cmake (shared with the other CMake-built targets).
#   bash tools/fuzz_gfx_bindings.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/gfx_bindings, seeds/gfx_bindings,
# artifacts/gfx_bindings-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/gfx_bindings" "$out/seeds/gfx_bindings"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build gfx_bindings_fuzzer
dir="$fuzz_dir"

bash tools/fuzz/write_seeds.sh gfx_bindings "$out/seeds/gfx_bindings"
regressions=()
[ -d tools/fuzz/regressions/gfx_bindings ] && regressions=(tools/fuzz/regressions/gfx_bindings)

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$dir/tools/fuzz/gfx_bindings_fuzzer" "$out/corpus/gfx_bindings" "$out/seeds/gfx_bindings" \
    "${regressions[@]}" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/gfx_bindings-" -print_final_stats=1 -close_fd_mask=1 "$@"
