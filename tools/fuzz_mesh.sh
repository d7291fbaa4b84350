#!/usr/bin/env bash
# Builds and runs the libFuzzer target for meshes (tools/fuzz/mesh_fuzzer.cpp): a layout and blob
# from the input through inflateMesh, decodeMesh, initialize, every attribute and index accessor
# and mapBuffer. The mesh code needs the script engine (blobs are script buffers), so this one is
# a CMake build of the engine's libraries with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, in build-fuzz/cmake (shared with tools/fuzz_unzip.sh).
#   bash tools/fuzz_mesh.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/mesh, seeds/mesh, artifacts/mesh-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/mesh" "$out/seeds/mesh"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build mesh_fuzzer
dir="$fuzz_dir"

bash tools/fuzz/write_seeds.sh mesh "$out/seeds/mesh"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
# Undefined behaviour stops the run, so that its input lands in artifacts/.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
regressions=()
[[ -d tools/fuzz/regressions/mesh ]] && regressions=(tools/fuzz/regressions/mesh)
"$dir/tools/fuzz/mesh_fuzzer" "$out/corpus/mesh" "$out/seeds/mesh" "${regressions[@]}" \
    -max_total_time="$seconds" \
    -max_len=4096 -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/mesh-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
