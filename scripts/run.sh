#!/usr/bin/env bash
# The README's command to run Veldrian: installs what is missing (scripts/deps.sh), builds,
# and starts the program. Needs nothing but bash and, unless run as root, sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD:-build}
# shellcheck disable=SC2086 # CMAKE_ARGS holds several arguments
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
echo "Veldrian's window comes with the interface; for now 'bash scripts/test.sh' builds and checks the core."
