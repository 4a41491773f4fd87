#!/usr/bin/env bash
# The README's test command: installs what is missing (scripts/deps.sh), then configures,
# builds and runs every test of the plain build, and closes with the count and the cases
# that could not run here. Needs nothing but bash and, unless run as root, sudo: no make and
# no compiler beforehand.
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
status=0
mkdir -p Testing
ctest -j "$jobs" --output-on-failure --timeout 600 | tee Testing/ctest.out || status=$?
# The closing lines: the count again, below CTest's label summary, and every case that did
# not run here (a server or a right this machine lacks), with its reason and how many share it.
echo "== $(grep -E '^[0-9]+% tests passed' Testing/ctest.out || echo "CTest gave no count (exit $status)")"
awk '
  / Skipped$/ { if ((getline why) <= 0) why = ""; next }
  /^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)$/ {
    if (why ~ /^runs (only )?(on each screen )?as (the |a )?child/) children++
    else { count[why == "" ? "(no reason given)" : why]++; total++ }
    why = ""
  }
  END {
    if (total) printf "== %d test case%s did not run here:\n", total, total == 1 ? "" : "s"
    else print "== every test case ran"
    for (why in count) printf "%5d  %s\n", count[why], why | "sort -rn"
    close("sort -rn")
    if (children) printf "   (%d more: cases that run only as the child of another case, skipped when alone)\n", children
  }' Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
