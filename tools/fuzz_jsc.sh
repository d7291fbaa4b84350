#!/usr/bin/env bash
# Builds and runs the libFuzzer target for encrypted scripts (tools/fuzz/jsc_fuzzer.cpp):
# xxtea_decrypt, the bounded gzip inflate of script payloads and the module rewrite, with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, straight from the engine sources.
#   bash tools/fuzz_jsc.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: jsc_fuzzer, corpus/jsc, seeds/jsc, artifacts/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

CXX="${CXX:-/usr/bin/clang++}"
out=build-fuzz
mkdir -p "$out/obj-jsc" "$out/artifacts" "$out/corpus/jsc" "$out/seeds/jsc"
cflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I.)
objects=()
for source in kestrel/bindings/manual/xxtea.cpp kestrel/bindings/manual/detail/ScriptInflate.cpp \
              kestrel/bindings/manual/detail/ModuleRewrite.cpp; do
    object="$out/obj-jsc/$(basename "${source%.cpp}").o"
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    objects+=("$object")
done
"$CXX" "${cflags[@]}" -fsanitize=fuzzer,address,undefined tools/fuzz/jsc_fuzzer.cpp \
    "${objects[@]}" $(pkg-config --libs zlib) -o "$out/jsc_fuzzer"

bash tools/fuzz/write_seeds.sh jsc "$out/seeds/jsc"

regressions=()
[[ -d tools/fuzz/regressions/jsc ]] && regressions=(tools/fuzz/regressions/jsc)
"$out/jsc_fuzzer" "$out/corpus/jsc" "$out/seeds/jsc" "${regressions[@]}" \
    -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/jsc-" -print_final_stats=1 "$@"
