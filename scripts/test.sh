#!/usr/bin/env bash
# The README's test command: installs what is missing (scripts/deps.sh), then configures,
# builds and runs every test of the plain build. Needs nothing but bash and, unless run as
# root, sudo: no make and no compiler beforehand.
#   BUILD (build), JOBS (all cores) and CMAKE_ARGS change the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD:-build}
jobs=${JOBS:-$(nproc)}
# shellcheck disable=SC2086 # CMAKE_ARGS holds several arguments
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest -j "$jobs" --output-on-failure --timeout 600
