#!/usr/bin/env bash
# Builds and runs the libFuzzer target for baked light probes through the script bindings' list
# conversions and the probe queries (tools/fuzz/light_probe_fuzzer.cpp): the CMake build of the
# engine's libraries with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# coverage, in build-fuzz/cmake (shared with the mesh, unzip, bindings and plist targets).
#   bash tools/fuzz_light_probe.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/: corpus/light_probe, seeds/light_probe, artifacts/light_probe-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/light_probe"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build light_probe_fuzzer
bash tools/fuzz/write_seeds.sh light_probe "$out/seeds/light_probe"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$fuzz_dir/tools/fuzz/light_probe_fuzzer" "$out/corpus/light_probe" "$out/seeds/light_probe" \
    -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/light_probe-" -print_final_stats=1 -close_fd_mask=1 "$@"
