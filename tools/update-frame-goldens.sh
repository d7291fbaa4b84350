#!/usr/bin/env bash
# Rewrites the showcase's golden frame outlines (tests/app-shell/frames/) after an intended
# change; review the difference with git diff before committing it.
#   bash tools/update-frame-goldens.sh [build folder]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${1:-build}"
cmake --build "$build" --target kestrel-game
for pipeline in forward deferred graph; do
    python3 tools/frame_check.py "$build/app-shell/kestrel-game" samples/showcase \
        "tests/app-shell/frames/showcase-$pipeline.txt" --pipeline "$pipeline" --update
done
