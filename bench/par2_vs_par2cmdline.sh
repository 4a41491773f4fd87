#!/usr/bin/env bash
# Our verification and repair beside par2cmdline (Debian `par2`) on the same sets, of 512 MiB
# and of 2 GiB: 768,000-byte blocks, 10% recovery; verification sees 10% of the blocks
# damaged, repair 5%. Each is timed with one thread and with every core; the script prints
# seconds on the wall clock and in processor time (user and system, which a busy machine
# changes less), peak memory, the ratios and the time of each of our phases.
# Ours runs as plimsa-par2-bench, a program of the PAR2 code alone doing exactly what the
# benchmark program's Par2Verify and Par2Repair do: par2cmdline is a program of its PAR2
# code alone, while plimsa-bench links every library of the project and touches more code
# pages for the same work, so only the small program weighs like for like. Memory is
# weighed whole (each program's peak, as the system counts it) and as the work's own
# (par2cmdline's peak less what `par2 -V` holds; the rise of our resident memory over the
# work); the ratio is of the whole peaks. Each set lives in a temporary folder inside the
# build folder (a 2 GiB set and its copies need about 10 GiB there; /tmp is often small or
# in memory) and is deleted at the end.
#
#   bench/par2_vs_par2cmdline.sh [verify|repair|all] [build folder]
#   PLIMSA_PAR2_BENCH_MIB="512 2048" (the default) names the set sizes in MiB;
#   PLIMSA_PAR2_BENCH_DIR names another folder for the sets;
#   PLIMSA_SIMD=avx2 (or portable, sse2, sse4) runs our narrower path on a processor with
#   more, as a processor without AVX-512 runs it: each report names the path ours ran.
# Run under `taskset -c <cores>` to give both programs the same processors: the all-core
# runs then use exactly those.
# A run that cannot go on says in a sentence on standard error what failed (the build, a
# tool, a step, a program's exit with its last lines) and exits non-zero.
set -eEuo pipefail

# A step that fails says so itself (fail); any other command that fails is named with its
# line by the trap. A stop inside $(...) or ( ) is said there, once: the shell around it
# sees the same exit code and stops quietly.
said=113
fail() { echo "par2_vs_par2cmdline.sh: $*" >&2; exit "$said"; }
trap 'status=$?; [ "$status" -eq "$said" ] || echo "par2_vs_par2cmdline.sh: stopped: \`$BASH_COMMAND\` failed (exit $status) on line $LINENO" >&2; exit "$said"' ERR

mode=${1:-all}
build=${2:-build}
case $mode in
  verify | repair | all) ;;
  *) fail "unknown step '$mode': give verify, repair or all (and the build folder, build by default)" ;;
esac
for tool in par2 openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || fail "$tool is missing (par2 is Debian's par2 package, /usr/bin/time its time package)"
done
[ -f "$build/CMakeCache.txt" ] ||
  fail "$build is not a configured build folder: cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo first"
# Built here too, so that the program is up to date with the tree.
build_log=$(mktemp)
if ! cmake --build "$build" --target plimsa-par2-bench >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  rm -f "$build_log"
  fail "building plimsa-par2-bench in $build failed; the build's last lines are above"
fi
rm -f "$build_log"
bench=$(realpath "$build/bench/plimsa-par2-bench")
cores=$(nproc)
sizes=${PLIMSA_PAR2_BENCH_MIB:-512 2048}
files=16
block=768000

# par2cmdline's OpenMP threads spin while they wait by default; on a machine that other
# work shares, that makes it many times slower (a small `par2 create` took 20 s instead of
# 0.3 s). Passive waiting only helps it.
export OMP_WAIT_POLICY=PASSIVE
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(realpath "$(mktemp -d "${PLIMSA_PAR2_BENCH_DIR:-$build}/plimsa-par2-bench-XXXXXX")")
trap 'rm -rf "$work"' EXIT

make_set() {  # make_set <MiB>
  rm -rf "${work:?}/pristine"
  echo "making a $1 MiB set in $work"
  mkdir "$work/pristine"
  local per_file=$(( $1 / files ))
  for i in $(seq -w 1 $files); do
    # AES-CTR of zeros: random-looking bytes at memory speed.
    # (openssl ends on a broken pipe once head has its bytes)
    { openssl enc -aes-128-ctr -nosalt -pass "pass:veldrian$i" -in /dev/zero 2>/dev/null || true; } |
      head -c $(( per_file * 1048576 - 10#$i * 1000 )) > "$work/pristine/part$i.bin" ||
      fail "writing the set's file $work/pristine/part$i.bin failed"
  done
  (cd "$work/pristine" && par2 create -q -q -s$block -r10 -t"$cores" set.par2 part*.bin) ||
    fail "par2 create of the $1 MiB set failed (exit $?)"
}

# Overwrites every `every`-th block (counted across the files in name order) with garbage.
damage() {
  python3 - "$1" "$2" "$block" <<'PY'
import os, sys
folder, every, block = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n = 0
for name in sorted(f for f in os.listdir(folder) if f.endswith('.bin')):
    path = os.path.join(folder, name)
    size = os.path.getsize(path)
    with open(path, 'r+b') as f:
        for at in range(0, size, block):
            if n % every == 0:
                f.seek(at)
                f.write(os.urandom(min(block, size - at)))
            n += 1
PY
}

fresh() {  # fresh <name> <every>
  rm -rf "${work:?}/$1"
  cp -r "$work/pristine" "$work/$1" || fail "copying the set to $work/$1 failed"
  damage "$work/$1" "$2" || fail "damaging the copy in $work/$1 failed"
  cat "$work/$1"/* > /dev/null  # both tools start with the files in the page cache
  # ... and with no set-up writes still going to the disk: the copy just made would
  # otherwise be written back beside the run and slow whichever program comes next.
  sync
}

# The disk's own speed for the bytes a repair writes: the set's files copied with dd,
# once left to the page cache as par2cmdline leaves them, once flushed to storage file by
# file as our repair flushes its copies. Prints "<seconds> <processor seconds>" of each.
disk_reference() {
  local out=$work/dd-copy conv
  for conv in "" conv=fsync; do
    rm -rf "$out"; mkdir "$out"; sync
    /usr/bin/time -f "%e %U %S" -o "$work/dd.time" \
      bash -c 'for f in "$1"/part*.bin; do dd if="$f" of="$2/${f##*/}" bs=1M $3 status=none; done' _ \
      "$work/pristine" "$out" "$conv"
    awk '{ printf "%s %.2f ", $1, $2 + $3 }' "$work/dd.time"
  done
  rm -rf "$out"
  echo
}

# timed <label> <what> <exit codes taken as success> <command...>: prints "<seconds> <peak
# KiB> <processor seconds>"; the command's output goes to $work/<label>.out. Any other exit
# stops the run with the command's last lines: figures of a run that failed weigh nothing.
timed() {
  local label=$1 what=$2 codes=$3 status=0
  shift 3
  /usr/bin/time -f "%e %M %U %S" -o "$work/$label.time" "$@" > "$work/$label.out" 2>&1 || status=$?
  if [[ " $codes " != *" $status "* ]]; then
    [ -s "$work/$label.out" ] || fail "$what failed (exit $status) and printed nothing"
    tail -n 20 "$work/$label.out" >&2
    fail "$what failed (exit $status); its last lines are above"
  fi
  tail -n 1 "$work/$label.time" | awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }'
}

# same_as_pristine <folder> <who>: the repaired files are the originals, byte for byte.
same_as_pristine() {
  (cd "$1" && md5sum part*.bin) > "$work/repaired.md5"
  (cd "$work/pristine" && md5sum part*.bin) > "$work/pristine.md5"
  cmp -s "$work/repaired.md5" "$work/pristine.md5" ||
    fail "$2 left files that differ from the originals: $(awk 'NR == FNR { sum[$2] = $1; next } sum[$2] != $1 { print $2 }' "$work/pristine.md5" "$work/repaired.md5" | paste -sd' ')"
}

threads() { if [ "$1" = 1 ]; then echo "1 thread"; else echo "$1 threads"; fi; }

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b > 0 else 'n/a')" "$1" "$2"; }

# What par2cmdline holds before it does anything.
par2_base=$(/usr/bin/time -f "%M" par2 -V 2>&1 >/dev/null | tail -n 1)

report() {  # report <what> <threads> <par2 result> <ours result> <ours label>
  read -r ps pm pc <<< "$3"
  read -r os om oc <<< "$4"
  local pw=$(( pm - par2_base ))
  local ow
  ow=$(sed -n 's/^memory: \([0-9]*\) KiB$/\1/p' "$work/$5.out" | tail -n 1)
  printf '%-7s %4s MiB threads=%-2s  par2: %6.2f s (processor %6.2f s) %7d KiB (work %7d)   ours: %6.2f s (processor %6.2f s) %7d KiB (work %7d)   speed-up %s (processor %s)  memory ratio %s (work %s)  (load %s)\n' \
    "$1" "$size_mib" "$2" "$ps" "$pc" "$pm" "$pw" "$os" "$oc" "$om" "${ow:-0}" "$(ratio "$ps" "$os")" "$(ratio "$pc" "$oc")" \
    "$(ratio "$om" "$pm")" "$(ratio "${ow:-0}" "$pw")" "$(cut -d' ' -f1 /proc/loadavg)"
  # The SIMD path ours ran (PLIMSA_SIMD=portable|sse2|sse4|avx2|avx512 caps it).
  sed -n 's/^\(simd .*\)$/          ours on &/p' "$work/$5.out" | head -n 1
  # Our phases, in the order they ended.
  sed -n 's/^phase //p' "$work/$5.out" | paste -sd';' | sed 's/;/;  /g; s/^/          /'
  # Code and data of the program and its libraries first touched by the work, beside the
  # anonymous memory (heap and stacks) at its peak.
  sed -n 's/^memory parts: /          our memory rise: /p' "$work/$5.out" | tail -n 1
}

for size_mib in $sizes; do
  make_set "$size_mib"
  if [ "$mode" = verify ] || [ "$mode" = all ]; then
    fresh verify 10
    for t in 1 "$cores"; do
      arg=$t; [ "$t" = "$cores" ] && arg=0
      # par2cmdline's verify exits 1 for a damaged set it could repair, 2 for one it could not
      # (a tenth of the blocks damaged is a little more than the recovery blocks can make up).
      p=$(cd "$work/verify" && timed "par2-verify-$t" "par2cmdline's verify of $size_mib MiB with $(threads "$t")" "1 2" \
            par2 verify -q -q -t"$t" -T"$t" set.par2)
      o=$(timed "ours-verify-$t" "our verify of $size_mib MiB with $(threads "$t")" "0" "$bench" verify "$work/verify" "$arg")
      report verify "$t" "$p" "$o" "ours-verify-$t"
    done
  fi

  if [ "$mode" = repair ] || [ "$mode" = all ]; then
    for t in 1 "$cores"; do
      arg=$t; [ "$t" = "$cores" ] && arg=0
      fresh repair-par2 20
      p=$(cd "$work/repair-par2" && timed "par2-repair-$t" "par2cmdline's repair of $size_mib MiB with $(threads "$t")" "0" \
            par2 repair -q -q -t"$t" -T"$t" set.par2)
      same_as_pristine "$work/repair-par2" "par2cmdline's repair of $size_mib MiB with $(threads "$t")"
      fresh repair-ours 20
      o=$(timed "ours-repair-$t" "our repair of $size_mib MiB with $(threads "$t")" "0" "$bench" repair "$work/repair-ours" "$arg")
      same_as_pristine "$work/repair-ours" "our repair of $size_mib MiB with $(threads "$t")"
      report repair "$t" "$p" "$o" "ours-repair-$t"
      read -r dw dc fw fc <<< "$(disk_reference)"
      printf '          dd of the same %s MiB: %s s (processor %s s) into the page cache, %s s (processor %s s) flushed file by file  (load %s)\n' \
        "$(stat -c %s "$work"/pristine/part*.bin | awk '{ n += $1 } END { print int(n / 1048576) }')" "$dw" "$dc" "$fw" "$fc" "$(cut -d' ' -f1 /proc/loadavg)"
      rm -rf "${work:?}/repair-par2" "${work:?}/repair-ours"
    done
  fi
  rm -rf "${work:?}/verify"
done

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
