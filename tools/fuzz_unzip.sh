#!/usr/bin/env bash
# Builds and runs the libFuzzer target for zip packages (tools/fuzz/unzip_fuzzer.cpp):
# AssetsManagerEx::decompress over minizip. The manager links the networking and hot-update
# libraries, so this is a CMake build of those with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-fuzz/cmake (shared with tools/fuzz_mesh.sh).
#   bash tools/fuzz_unzip.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/unzip, seeds/unzip, artifacts/unzip-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
dir="$out/cmake"
mkdir -p "$out/artifacts" "$out/corpus/unzip" "$out/seeds/unzip"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -g"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="${CC:-/usr/bin/clang}" -DCMAKE_CXX_COMPILER="${CXX:-/usr/bin/clang++}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined -fno-sanitize=vptr" \
    -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF -DKS_BUILD_FUZZ=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-4}" --target unzip_fuzzer

bash tools/fuzz/write_seeds.sh unzip "$out/seeds/unzip"

regressions=()
[[ -d tools/fuzz/regressions/unzip ]] && regressions=(tools/fuzz/regressions/unzip)
"$dir/tools/fuzz/unzip_fuzzer" "$out/corpus/unzip" "$out/seeds/unzip" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/unzip-" -print_final_stats=1 -close_fd_mask=1 "$@"
