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
mkdir -p "$out/artifacts" "$out/corpus/unzip" "$out/seeds/unzip"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build unzip_fuzzer
dir="$fuzz_dir"

bash tools/fuzz/write_seeds.sh unzip "$out/seeds/unzip"

regressions=()
[[ -d tools/fuzz/regressions/unzip ]] && regressions=(tools/fuzz/regressions/unzip)
"$dir/tools/fuzz/unzip_fuzzer" "$out/corpus/unzip" "$out/seeds/unzip" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/unzip-" -print_final_stats=1 -close_fd_mask=1 "$@"
