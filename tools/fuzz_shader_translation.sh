#!/usr/bin/env bash
# Builds and runs the libFuzzer target for shader translation
# (tools/fuzz/shader_translation_fuzzer.cpp): GLSL through KSMTLShader::getGPUShader (bounded
# preprocessing, glslang, SPIR-V, SPIRV-Cross) on a Metal device over the shim. The Metal
# backend and what it links are built with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage in build-fuzz/cmake (shared with tools/fuzz_mesh.sh).
#   bash tools/fuzz_shader_translation.sh [seconds] [libFuzzer options...]   (default 60 s)
# Output goes to build-fuzz/ like tools/fuzz.sh: corpus/shader_translation,
# seeds/shader_translation, artifacts/shader_translation-*. Translations take up to a few
# hundred MB under AddressSanitizer (glslang holds about 1 KiB per token), hence the RSS limit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-60}"
shift $(( $# >= 1 ? 1 : 0 ))

out=build-fuzz
mkdir -p "$out/artifacts" "$out/corpus/shader_translation" "$out/seeds/shader_translation"
source tools/fuzz/cmake_build.sh
fuzz_cmake_build shader_translation_fuzzer
dir="$fuzz_dir"

bash tools/fuzz/write_seeds.sh shader_translation "$out/seeds/shader_translation"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
# Undefined behaviour stops the run, so that its input lands in artifacts/.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
regressions=()
[[ -d tools/fuzz/regressions/shader_translation ]] && regressions=(tools/fuzz/regressions/shader_translation)
"$dir/tools/fuzz/shader_translation_fuzzer" "$out/corpus/shader_translation" \
    "$out/seeds/shader_translation" "${regressions[@]}" -max_total_time="$seconds" \
    -max_len=65536 -rss_limit_mb=2048 -timeout=30 -artifact_prefix="$out/artifacts/shader_translation-" \
    -print_final_stats=1 -close_fd_mask=1 "$@"
