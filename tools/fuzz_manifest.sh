#!/usr/bin/env bash
# Builds and runs the libFuzzer target for hot-update manifests (tools/fuzz/manifest_fuzzer.cpp):
# parsing, version comparison, differences, unfinished units and writing back, with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, straight from the engine sources.
#   bash tools/fuzz_manifest.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: manifest_fuzzer, corpus/manifest,
# seeds/manifest, artifacts/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

CXX="${CXX:-/usr/bin/clang++}"
out=build-fuzz
mkdir -p "$out/obj-manifest" "$out/artifacts" "$out/corpus/manifest" "$out/seeds/manifest"
cflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. $(pkg-config --cflags minizip))
objects=()
for source in extensions/assets-manager/Manifest.cpp kestrel/foundation/BoundedJson.cpp \
              kestrel/core/platform/FileUtils.cpp kestrel/core/platform/AtomicFile.cpp \
              kestrel/foundation/Data.cpp kestrel/foundation/Value.cpp kestrel/foundation/Log.cpp \
              kestrel/foundation/RefCounted.cpp; do
    object="$out/obj-manifest/$(basename "${source%.cpp}").o"
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    objects+=("$object")
done
"$CXX" "${cflags[@]}" -fsanitize=fuzzer,address,undefined tools/fuzz/manifest_fuzzer.cpp \
    "${objects[@]}" $(pkg-config --libs minizip zlib) -o "$out/manifest_fuzzer"

bash tools/fuzz/write_seeds.sh manifest "$out/seeds/manifest"

# Stop at the first report; the suppressions name only what the dependencies' headers do.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$(pwd)/tools/ubsan.supp}"

regressions=()
[[ -d tools/fuzz/regressions/manifest ]] && regressions=(tools/fuzz/regressions/manifest)
"$out/manifest_fuzzer" "$out/corpus/manifest" "$out/seeds/manifest" "${regressions[@]}" \
    -max_total_time="$seconds" \
    -max_len=32768 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/manifest-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
