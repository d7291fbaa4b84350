#!/usr/bin/env bash
# Builds and runs the libFuzzer target for meshes (tools/fuzz/mesh_fuzzer.cpp): a layout and blob
# from the input through inflateMesh, decodeMesh, initialize, every attribute and index accessor
# and mapBuffer. The mesh code needs the script engine (blobs are script buffers), so this one is
# a CMake build of the engine's libraries with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage, in build-fuzz/mesh-cmake.
#   bash tools/fuzz_mesh.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/mesh, seeds/mesh, artifacts/mesh-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
dir="$out/mesh-cmake"
mkdir -p "$out/artifacts" "$out/corpus/mesh" "$out/seeds/mesh"
# vptr checks are off: the V8 library is built without the type information they need.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -g"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="${CC:-/usr/bin/clang}" -DCMAKE_CXX_COMPILER="${CXX:-/usr/bin/clang++}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -fno-sanitize=vptr" \
    -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF -DKS_BUILD_FUZZ=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-4}" --target mesh_fuzzer

# Seeds of our own: one small mesh of each packing, written as the header the target reads.
python3 - "$out/seeds/mesh" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
def mesh(flags, blob, index_offset, index_count):
    header = bytes([flags, 1, 1])
    # One bundle: 3 vertices of 12 bytes at 0, a_position RGB32F (format 32, name 0).
    header += struct.pack("<HHBB", 0, 3, 12, 1) + bytes([32, 0])
    # One primitive drawing bundle 0 with 16-bit indices.
    header += bytes([1, 0, 1]) + struct.pack("<HHHB", index_offset, index_count * 2, index_count, 2)
    header += bytes([35, 0, 4])  # mapBuffer: RGBA8, offset 0, stride 4
    return header + blob
vertices = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
indices = struct.pack("<3H", 0, 1, 2)
plain = vertices + indices
open(out + "/plain", "wb").write(mesh(0, plain, 36, 3))
open(out + "/compressed", "wb").write(mesh(1, zlib.compress(plain), 36, 3))
open(out + "/no-views", "wb").write(bytes([4, 0, 0, 0, 0, 0]) + plain)
PY

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
# Undefined behaviour stops the run, so that its input lands in artifacts/.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$dir/tools/fuzz/mesh_fuzzer" "$out/corpus/mesh" "$out/seeds/mesh" -max_total_time="$seconds" \
    -max_len=4096 -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/mesh-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
