#!/usr/bin/env bash
# Formats the project's C++ sources with clang-format and the repository's .clang-format.
#   bash tools/format.sh            # rewrite the files in place
#   bash tools/format.sh --check    # list the files that would change; fails if any would
#   bash tools/format.sh [--check] FILE...   # only these files
# Only our own code: kestrel/, platform-shims/, app-shell/, extensions/, tests/, bench/, samples/,
# tools/
# (third_party/ and build folders are never touched).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

formatter="${CLANG_FORMAT:-}"
if [ -z "$formatter" ]; then
  for candidate in clang-format clang-format-14; do
    if command -v "$candidate" >/dev/null; then formatter="$candidate"; break; fi
  done
fi
if [ -z "$formatter" ]; then
  echo "format: clang-format not found (install clang-format)" >&2
  exit 2
fi

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'kestrel/*' 'platform-shims/*' 'app-shell/*' 'extensions/*' 'tests/*' \
    'bench/*' 'samples/*' 'tools/*' | grep -E '\.(c|cc|cpp|h|hpp|inc)$')
fi

if [ "$check" = 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "$(nproc)" "$formatter" -i --style=file
  exit 0
fi

# --dry-run -Werror names each file whose formatting differs and exits non-zero.
status=0
listed="$(mktemp)"
printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 -P "$(nproc)" \
  "$formatter" --dry-run -Werror --style=file --ferror-limit=1 2>&1 |
  grep -oE '^[^:]+\.(c|cc|cpp|h|hpp|inc):' | sed 's/:$//' | sort -u > "$listed" || true
if [ -s "$listed" ]; then
  echo "format: these files differ from .clang-format (run bash tools/format.sh):" >&2
  sed 's/^/  /' "$listed" >&2
  status=1
fi
rm -f "$listed"
exit "$status"
