#!/usr/bin/env bash
# Builds and runs the libFuzzer target for HTTP answer texts (tools/fuzz/http_fuzzer.cpp):
# XMLHttpRequest's status and header lines, Set-Cookie fields, URLs, and the engine's cookie
# store and file reader, with clang, AddressSanitizer and UndefinedBehaviorSanitizer, straight
# from the engine sources.
#   bash tools/fuzz_http.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: http_fuzzer, corpus/http, seeds/http, artifacts/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

CXX="${CXX:-/usr/bin/clang++}"
out=build-fuzz
mkdir -p "$out/obj-http" "$out/artifacts" "$out/corpus/http" "$out/seeds/http"
cflags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -I.)
objects=()
for source in kestrel/bindings/manual/detail/XhrHeaderLine.cpp kestrel/network/HttpCookie.cpp \
              platform-shims/foundation/HTTPCookie.cpp platform-shims/foundation/URL.cpp \
              platform-shims/foundation/URLRequest.cpp kestrel/foundation/Log.cpp; do
    object="$out/obj-http/$(basename "${source%.cpp}").o"
    "$CXX" "${cflags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    objects+=("$object")
done
"$CXX" "${cflags[@]}" -fsanitize=fuzzer,address,undefined tools/fuzz/http_fuzzer.cpp \
    "${objects[@]}" $(pkg-config --libs libcurl) -o "$out/http_fuzzer"

bash tools/fuzz/write_seeds.sh http "$out/seeds/http"

regressions=()
[[ -d tools/fuzz/regressions/http ]] && regressions=(tools/fuzz/regressions/http)
"$out/http_fuzzer" "$out/corpus/http" "$out/seeds/http" "${regressions[@]}" \
    -max_total_time="$seconds" \
    -max_len=16384 -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/http-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
