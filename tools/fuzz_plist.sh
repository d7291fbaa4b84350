#!/usr/bin/env bash
# Builds and runs the libFuzzer target for the property-list to JSON conversion behind
# "PlistParser.parse" (tools/fuzz/plist_json_fuzzer.cpp). The XML reader is the platform's, so
# this is the CMake build of the engine's libraries with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage, in build-fuzz/cmake (shared with the mesh,
# unzip and bindings targets).
#   bash tools/fuzz_plist.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/: corpus/plist_json, seeds/plist_json, artifacts/plist_json-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/plist_json"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build plist_json_fuzzer
bash tools/fuzz/write_seeds.sh plist_json "$out/seeds/plist_json"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:allow_user_segv_handler=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
"$fuzz_dir/tools/fuzz/plist_json_fuzzer" "$out/corpus/plist_json" "$out/seeds/plist_json" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
    -artifact_prefix="$out/artifacts/plist_json-" -print_final_stats=1 -close_fd_mask=1 "$@"
