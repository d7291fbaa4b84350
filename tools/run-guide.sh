#!/usr/bin/env bash
# Runs every command of a guide, so that the guide cannot drift from the program:
#   bash tools/run-guide.sh docs/first-game.md [build folder]
# Each ```sh block runs in order (bash -e) in a scratch folder that sees the repository's
# samples/ and the build folder as build/, like the play folder outside the checkout that the
# guide has its reader make (so nothing it copies or writes lands in the checkout). A ```text block
# right after a ```sh block lists lines that must appear in what the commands printed (each one
# a fixed substring of some output line); plain ``` blocks are only shown to the reader.
# CTest runs it as first_game_guide_commands.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
guide="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
build="$(cd "${2:-$root/build}" && pwd)"

scratch="$(mktemp -d /tmp/ks-guide-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
ln -s "$root/samples" "$scratch/samples"
ln -s "$build" "$scratch/build"
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"

# Split the guide into numbered blocks: block-N.sh or block-N.text, in order. Other fenced
# blocks (plain ```, or another language) are illustrations and are skipped.
awk -v dir="$scratch" '
    /^```/ && open { open = 0; keep = 0; next }
    /^```sh$/      { n++; file = sprintf("%s/block-%03d.sh", dir, n); open = 1; keep = 1; next }
    /^```text$/    { n++; file = sprintf("%s/block-%03d.text", dir, n); open = 1; keep = 1; next }
    /^```/         { open = 1; keep = 0; next }
    keep           { print > file }
' "$guide"

failures=0
previous=""
for block in $(ls "$scratch"/block-* 2>/dev/null | sort); do
    case "$block" in
    *.sh)
        echo "--- running:"
        sed 's/^/    /' "$block"
        output="${block%.sh}.out"
        if ! (cd "$scratch" && bash -e "$block") >"$output" 2>&1; then
            echo "FAILED: the commands above ended with a non-zero status"
            sed 's/^/    | /' "$output"
            failures=$((failures + 1))
        fi
        previous="$output"
        ;;
    *.text)
        # Expected lines only right after commands.
        if [[ -n "$previous" ]]; then
            while IFS= read -r line; do
                [[ -z "${line// /}" ]] && continue
                if ! grep -qF -- "$line" "$previous"; then
                    echo "FAILED: expected a line with: $line"
                    failures=$((failures + 1))
                fi
            done <"$block"
        fi
        previous=""
        ;;
    esac
done

if [[ "$failures" -ne 0 ]]; then
    echo "$failures problem(s) in $guide"
    exit 1
fi
echo "every command of $guide ran as shown"
