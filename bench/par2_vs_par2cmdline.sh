#!/usr/bin/env bash
# Par2Verify and Par2Repair beside par2cmdline (Debian `par2`) on the same 2 GiB set:
# 768,000-byte blocks, 10% recovery; verification sees 10% of the blocks damaged, repair
# 5%. Each is timed with one thread and with every core; the script prints seconds, peak
# memory and the ratios. The set lives in a temporary folder under /tmp and is deleted at
# the end.
#
#   bench/par2_vs_par2cmdline.sh [verify|repair|all] [build folder]
set -euo pipefail

mode=${1:-all}
build=${2:-build}
bench=$(realpath "$build/bench/plimsa-bench")
cores=$(nproc)
size_mib=${PLIMSA_PAR2_BENCH_MIB:-2048}
files=16
block=768000

# par2cmdline's OpenMP threads spin while they wait by default; on a machine that other
# work shares, that makes it many times slower (a small `par2 create` took 20 s instead of
# 0.3 s). Passive waiting only helps it.
export OMP_WAIT_POLICY=PASSIVE
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(mktemp -d /tmp/plimsa-par2-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "making a ${size_mib} MiB set in $work"
mkdir "$work/pristine"
per_file=$(( size_mib / files ))
for i in $(seq -w 1 $files); do
  # AES-CTR of zeros: random-looking bytes at memory speed.
  # (openssl ends on a broken pipe once head has its bytes)
  { openssl enc -aes-128-ctr -nosalt -pass "pass:veldrian$i" -in /dev/zero 2>/dev/null || true; } |
    head -c $(( per_file * 1048576 - 10#$i * 1000 )) > "$work/pristine/part$i.bin"
done
(cd "$work/pristine" && par2 create -q -q -s$block -r10 -t"$cores" set.par2 part*.bin)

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
  cp -r "$work/pristine" "$work/$1"
  damage "$work/$1" "$2"
  cat "$work/$1"/* > /dev/null  # both tools start with the files in the page cache
}

# timed <label> <command...>: prints "<seconds> <peak KiB>" into $work/<label>.
timed() {
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/$label.time" "$@" > "$work/$label.out" 2>&1 || true
  tail -n 1 "$work/$label.time"
}

ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b > 0 else 'n/a')" "$1" "$2"; }

report() {  # report <what> <threads> <par2 result> <ours result>
  read -r ps pm <<< "$3"
  read -r os om <<< "$4"
  printf '%-7s threads=%-2s  par2: %7.2f s %8d KiB   ours: %7.2f s %8d KiB   speed-up %s  memory ratio %s\n' \
    "$1" "$2" "$ps" "$pm" "$os" "$om" "$(ratio "$ps" "$os")" "$(ratio "$om" "$pm")"
}

if [ "$mode" = verify ] || [ "$mode" = all ]; then
  fresh verify 10
  for t in 1 "$cores"; do
    arg=$t; [ "$t" = "$cores" ] && arg=0
    p=$(cd "$work/verify" && timed "par2-verify-$t" par2 verify -q -q -t"$t" -T"$t" set.par2)
    o=$(PLIMSA_PAR2_SET="$work/verify" timed "ours-verify-$t" "$bench" "--benchmark_filter=^Par2Verify/$arg/")
    report verify "$t" "$p" "$o"
  done
fi

if [ "$mode" = repair ] || [ "$mode" = all ]; then
  for t in 1 "$cores"; do
    arg=$t; [ "$t" = "$cores" ] && arg=0
    fresh repair-par2 20
    p=$(cd "$work/repair-par2" && timed "par2-repair-$t" par2 repair -q -q -t"$t" -T"$t" set.par2)
    fresh repair-ours 20
    o=$(PLIMSA_PAR2_SET="$work/repair-ours" timed "ours-repair-$t" "$bench" "--benchmark_filter=^Par2Repair/$arg/")
    (cd "$work/repair-ours" && md5sum part*.bin) > "$work/ours.md5"
    (cd "$work/pristine" && md5sum part*.bin) > "$work/pristine.md5"
    cmp -s "$work/ours.md5" "$work/pristine.md5" || echo "ours: the repaired files differ from the originals" >&2
    report repair "$t" "$p" "$o"
    rm -rf "${work:?}/repair-par2" "${work:?}/repair-ours"
  done
fi

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
