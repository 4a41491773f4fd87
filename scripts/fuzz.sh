#!/usr/bin/env bash
# Fuzzes every target of tests/fuzz for a while, several at once (JOBS, default all cores),
# in the AddressSanitizer build with coverage that `make build-fuzz` made. A target fuzzes
# for FUZZ_SECONDS_<Name> seconds if set, else FUZZ_SECONDS, else its own default (the
# -max_total_time of tests/fuzz/<Name>.flags), else 300; the other flags of that file (such as
# a target's allocation limit) always apply. CPUS, when set, is a taskset list of the
# processors the targets may run on (e.g. 3, or 2-3). New inputs go to
# build-fuzz/fuzz/corpus/<Name> (the seeds in tests/fuzz/corpus stay as they are); inputs that
# break a target go to build-fuzz/fuzz/found/<Name>/ and make the script fail.
#   make fuzz                              every target
#   bash scripts/fuzz.sh Name...           only the named ones
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for source in tests/fuzz/*Fuzz.cpp; do
    name=$(basename "$source" Fuzz.cpp)
    names+=("$name")
  done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:alloc_dealloc_mismatch=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
pinned=()
if [ -n "${CPUS:-}" ]; then pinned=(taskset -c "$CPUS"); fi
fuzzOne() {
  local name=$1 work="$build/fuzz/corpus/$1" found="$build/fuzz/found/$1"
  local own="tests/fuzz/$name.flags" flags=() line seconds=300 perTarget="FUZZ_SECONDS_$1"
  if [ -f "$own" ]; then
    while IFS= read -r line; do
      case "$line" in
        -max_total_time=*) seconds=${line#-max_total_time=} ;;
        -*) flags+=("$line") ;;
      esac
    done <"$own"
  fi
  seconds=${!perTarget:-${FUZZ_SECONDS:-$seconds}}
  mkdir -p "$work" "$found"
  if "${pinned[@]}" "$build/tests/fuzz/plimsa-fuzz-$name" "$work" "tests/fuzz/corpus/$name" "${flags[@]}" \
      -max_total_time="$seconds" -artifact_prefix="$found/" -print_final_stats=1 >"$build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name ran ${seconds} s: nothing found"
  else
    echo "fuzz: $name broke: see $build/fuzz/$name.log and $found/" >&2
    return 1
  fi
}
failed=0
running=0
for name in "${names[@]}"; do
  fuzzOne "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
