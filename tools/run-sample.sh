#!/usr/bin/env bash
# Fresh machine to a running game: installs the dependencies, configures and builds the game
# program (same build folder and flags as tools/test.sh), and runs the sample game headless.
# Extra arguments go to the program, e.g. --seconds 10 or --frames 300; the game takes its
# own after --: "-- deferred" draws with the deferred pipeline.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash tools/setup.sh
# The flags are tools/test.sh's, so that the two never reconfigure build/ back and forth.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_ASSERTIONS=ON \
  -DKS_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j "$(nproc)" --target kestrel-game
# No sound card is needed: OpenAL plays into its null device.
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
exec build/app-shell/kestrel-game samples/showcase "$@"
