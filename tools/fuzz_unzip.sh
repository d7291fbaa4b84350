#!/usr/bin/env bash
# Builds and runs the libFuzzer target for zip packages (tools/fuzz/unzip_fuzzer.cpp):
# AssetsManagerEx::decompress over minizip, with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, straight from the engine sources.
#   bash tools/fuzz_unzip.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: unzip_fuzzer, corpus/unzip, seeds/unzip,
# artifacts/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

CXX="${CXX:-/usr/bin/clang++}"
out=build-fuzz
mkdir -p "$out/obj-unzip" "$out/artifacts" "$out/corpus/unzip" "$out/seeds/unzip"
cflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I. $(pkg-config --cflags minizip))
objects=()
for source in extensions/assets-manager/AssetsManagerEx.cpp kestrel/core/platform/FileUtils.cpp \
              kestrel/foundation/Data.cpp kestrel/foundation/Value.cpp kestrel/foundation/Log.cpp; do
    object="$out/obj-unzip/$(basename "${source%.cpp}").o"
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    objects+=("$object")
done
"$CXX" "${cflags[@]}" -fsanitize=fuzzer,address,undefined tools/fuzz/unzip_fuzzer.cpp \
    "${objects[@]}" $(pkg-config --libs minizip zlib) -o "$out/unzip_fuzzer"

# Seeds of our own, made with Python's zipfile: nested files, a folder entry, a ".." name.
python3 - "$out/seeds/unzip" <<'PY'
import sys, zipfile, os
d = sys.argv[1]
with zipfile.ZipFile(os.path.join(d, "nested.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", "alpha" * 20)
    z.writestr("dir/", "")
    z.writestr("dir/b.bin", bytes(range(256)) * 4)
with zipfile.ZipFile(os.path.join(d, "dotdot.zip"), "w") as z:
    z.writestr("ok.txt", "ok")
    z.writestr("../escape.txt", "no")
with zipfile.ZipFile(os.path.join(d, "stored.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("s.txt", "stored")
PY

"$out/unzip_fuzzer" "$out/corpus/unzip" "$out/seeds/unzip" -max_total_time="$seconds" \
    -max_len=65536 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/unzip-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
