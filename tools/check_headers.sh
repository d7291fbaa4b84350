#!/usr/bin/env bash
# Compiles headers of kestrel/ each on its own (g++ -fsyntax-only with the build's language
# level, warnings and include folders), in parallel, so that a header leaning on what its
# includers happened to include first fails here, not in the next engineer's unit.
#   bash tools/check_headers.sh                  # every header (some 3 CPU-minutes)
#   bash tools/check_headers.sh --changed [BASE] # headers changed since BASE and their includers
#   bash tools/check_headers.sh FILE...          # only these
#   JOBS=2 bash tools/check_headers.sh           # jobs at once (default: nproc)
# BASE defaults to where the branch left main (origin/main in a clone without a main branch);
# on main itself, the last commit. Needs no build folder: tools/test.sh runs the --changed form
# in its checks phase, before configuring.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$(pwd)"
jobs="${JOBS:-$(nproc)}"
cxx="${CXX:-g++}"
# The build's own flags (CMakeLists.txt) and the include folders its targets add.
flags=(-std=c++20 -Wall -Wextra -fsyntax-only -I"$root"
       -isystem "$root/third_party/v8/usr/include/node" -isystem /usr/include/concurrentqueue
       -isystem /usr/include/AL -isystem /usr/include/minizip)

changed_headers() {
  local base="${1:-}"
  if [ -z "$base" ]; then
    base="$(git merge-base HEAD main 2>/dev/null || git merge-base HEAD origin/main 2>/dev/null ||
            true)"
    if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
      base="$(git rev-parse -q --verify HEAD~1 || true)"
    fi
  fi
  local changed
  if [ -n "$base" ]; then
    changed="$( (git diff --name-only --diff-filter=d "$base" -- 'kestrel/*.h'
                 git ls-files --others --exclude-standard -- 'kestrel/*.h') | sort -u)"
  else
    changed="$(git ls-files -- 'kestrel/*.h')" # no history to compare with: all of them
  fi
  [ -n "$changed" ] || return 0
  # A header that includes a changed one may have lost what it leaned on: check it too.
  printf '%s\n' "$changed"
  grep -rlF --include='*.h' -f <(sed 's|.*|#include "&"|' <<<"$changed") kestrel || true
}

if [ "${1:-}" = "--changed" ]; then
  mapfile -t headers < <(changed_headers "${2:-}" | sort -u)
elif [ "$#" -gt 0 ]; then
  headers=("$@")
else
  mapfile -t headers < <(find kestrel -name '*.h' | sort)
fi
if [ "${#headers[@]}" -eq 0 ]; then
  echo "check_headers: no header to check"
  exit 0
fi

check_one() {
  # Included from a unit of its own, as a real includer would: #pragma once then behaves.
  local out
  if ! out="$(printf '#include "%s"\n' "$1" | "$cxx" "${@:2}" -x c++ - 2>&1)"; then
    printf 'check_headers: %s does not compile alone\n%s\n' "$1" "$out"
    return 1
  fi
}
export -f check_one
export cxx
if printf '%s\n' "${headers[@]}" |
    xargs -P "$jobs" -I{} bash -c 'check_one "$@"' _ {} "${flags[@]}"; then
  echo "check_headers: ${#headers[@]} headers compile alone"
else
  echo "check_headers: the headers above do not compile alone" >&2
  exit 1
fi
