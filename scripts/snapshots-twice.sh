#!/usr/bin/env bash
# The self-check's pictures, drawn twice at Qt scale factor 1 and twice at 2 (each run draws
# the light and the dark look): every file of a second run must be byte for byte the first
# run's. CI's selfcheck-snapshots test does the same at scale factor 1 only. Needs a built
# program: BUILD (build) names the build folder; the runs' folders go in it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${BUILD:-build}")
failed=0
for scale in 1 2; do
  echo "== scale factor $scale"
  log="$build/snapshots-twice-$scale.log"
  if ! cmake -DPROGRAM="$build/veldrian" -DWORK="$build/snapshots-twice-$scale" -DSNAPSHOTS=ON -DSCALE="$scale" \
    -P cmake/SelfCheckTest.cmake >"$log" 2>&1; then
    failed=1
  fi
  # The runs' times, the comparison, and what failed (the whole output is in the log).
  grep -E "wall time|files differ|did not pass" "$log" || true
done
exit "$failed"
