#!/usr/bin/env bash
# Builds the engine's libraries and programs (not the tests) with clang and its -Wshadow and
# -Wconversion families as errors, in its own folder build-clang/. gcc stays the compiler of the
# tested build; this catches the signedness conversions and shadowed names gcc does not report.
#   bash tools/clang-warnings.sh [extra cmake --build arguments]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
compiler="${CLANGXX:-clang++}"
command -v "$compiler" >/dev/null || { echo "clang-warnings: $compiler not found" >&2; exit 2; }
CC="${compiler/clang++/clang}" CXX="$compiler" cmake -S . -B build-clang -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-Wshadow -Wconversion -Werror=shadow -Werror=conversion -Werror=sign-conversion -Werror=unused-private-field -Werror=ambiguous-reversed-operator" \
  >/dev/null
cmake --build build-clang -j "$(nproc)" "$@"
