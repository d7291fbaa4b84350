#!/usr/bin/env bash
# Builds and runs the libFuzzer target for layout-graph archives
# (tools/fuzz/layout_archive_fuzzer.cpp): loadLayoutGraph over the input, then a walk of what it
# kept. The reader's units of the render core are built with clang, AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage in build-fuzz/cmake (shared with
# tools/fuzz_mesh.sh).
#   bash tools/fuzz_layout_archive.sh [seconds] [libFuzzer options...]   (default 60 s)
# Inputs reach 1 MiB, so that deep chains of vertices fit; memory or time growing faster than
# the archive then shows as an RSS or time-out report.
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/layout_archive, seeds/layout_archive,
# artifacts/layout_archive-*.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/layout_archive" "$out/seeds/layout_archive"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build layout_archive_fuzzer
dir="$fuzz_dir"

bash tools/fuzz/write_seeds.sh layout_archive "$out/seeds/layout_archive"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Undefined behaviour stops the run, so that its input lands in artifacts/.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
regressions=()
[[ -d tools/fuzz/regressions/layout_archive ]] && regressions=(tools/fuzz/regressions/layout_archive)
"$dir/tools/fuzz/layout_archive_fuzzer" "$out/corpus/layout_archive" \
    "$out/seeds/layout_archive" "${regressions[@]}" -max_total_time="$seconds" \
    -max_len=1048576 -rss_limit_mb=1024 -timeout=20 \
    -artifact_prefix="$out/artifacts/layout_archive-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
