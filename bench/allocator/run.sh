#!/usr/bin/env bash
# Times `vorn build` of the same generated project built and run on this
# system and inside a root of another Debian release on the same machine
# (its own compiler, libraries and allocator: Debian 13 links mimalloc 3
# where Debian 12 links mimalloc 2), in turns, and prints the medians of wall
# and processor time, minor page faults and peak memory of each. vorn is
# built in both from this tree (the target alone, in build folders of the
# benchmark's own). Target: the root's `build` at most 1.15x this system's.
#
# Both run through chroot(8), this system's through `chroot /`, so they start
# the same way. Needs to run as root, and the root needs /proc mounted and
# the build dependencies installed. Without a root (`--root` or
# VORN_BENCH_ROOT) the benchmark is skipped.
#
#   bench/allocator/run.sh [--root DIR] [--models N] [--runs RUNS]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
models=10000
runs=9
root="${VORN_BENCH_ROOT:-}"
usage="usage: bench/allocator/run.sh [--root DIR] [--models N] [--runs RUNS]"
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root="$2"; shift 2 ;;
    --models) models="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

if [ -z "$root" ]; then
  echo "bench/allocator/run.sh: skipped: no root of the other release given (--root DIR or VORN_BENCH_ROOT)"
  exit 0
fi
root="$(cd "$root" && pwd)"
fail() { echo "bench/allocator/run.sh: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "chroot needs root privileges"
[ -x "$root/usr/bin/g++" ] && [ -x "$root/usr/bin/cmake" ] ||
  fail "$root has no compiler or cmake (its build dependencies are missing)"
[ -e "$root/proc/self/stat" ] || fail "$root/proc is not mounted"
command -v python3 >/dev/null || fail "python3 is missing"

out="$repo/bench/out/allocator"
# A folder in the root for each tree benchmarked.
inside="/tmp/vorn-allocator-bench-$(printf %s "$repo" | md5sum | cut -c1-8)"
mkdir -p "$out"

# The same tree in both, files removed from it included; tar keeps the times
# of the files, so a second run rebuilds only what changed.
rm -rf "$root$inside/src"
mkdir -p "$root$inside/src"
tar -C "$repo" --exclude=./build --exclude='./build-*' --exclude=./bench/out --exclude=./.git \
  -cf - . | tar -C "$root$inside/src" -xf -
build_vorn() {  # chroot dir, source, build folder
  chroot "$1" cmake -S "$2" -B "$3" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  chroot "$1" cmake --build "$3" -j 3 --target vorn >/dev/null
}
echo "building vorn on this system and in $root ..."
build_vorn / "$repo" "$out/build"
build_vorn "$root" "$inside/src" "$inside/build"

project="$repo/bench/out/project_$models"
if [ ! -f "$project/tarq_project.yml" ]; then
  python3 "$repo/bench/generate.py" "$project" --models "$models" >/dev/null
fi
# A copy inside the root, without the saved manifest; each side writes its
# own.
rm -rf "$root$inside/project"
mkdir -p "$root$inside/project"
tar -C "$project" --exclude=./target -cf - . | tar -C "$root$inside/project" -xf -

release() { cat "$1/etc/debian_version" 2>/dev/null || echo unknown; }
# The allocator each build linked, by its header's version.
mimalloc() {
  local v
  v=$(sed -n 's/^#define MI_MALLOC_VERSION \([0-9]*\).*/\1/p' "$1/usr/include/mimalloc.h" 2>/dev/null)
  if [ -z "$v" ]; then echo "no mimalloc"
  elif [ "$v" -ge 10000 ]; then echo "mimalloc $((v / 10000)).$((v / 100 % 100)).$((v % 100))"
  else echo "mimalloc $((v / 100)).$((v / 10 % 10)).$((v % 10))"; fi
}

python3 - "$runs" "$models" \
  "this system (Debian $(release /), $(mimalloc /))" / "$out/build/vorn" "$project" \
  "$root (Debian $(release "$root"), $(mimalloc "$root"))" "$root" "$inside/build/vorn" \
  "$inside/project" <<'PY'
import os, statistics, subprocess, sys, time
runs, models = int(sys.argv[1]), sys.argv[2]
sides = [sys.argv[3:7], sys.argv[7:11]]

def build(side):
    _, root, vorn, project = side
    start = time.perf_counter()
    child = subprocess.Popen(["chroot", root, vorn, "-p", project, "build"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench/allocator/run.sh: vorn build failed in {root}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt, usage.ru_maxrss / 1024

# One warm-up each (page cache, the first manifest), then the two in turns,
# so a busy machine slows them alike.
for side in sides:
    build(side)
rounds = {i: [] for i in range(len(sides))}
for _ in range(runs):
    for i, side in enumerate(sides):
        rounds[i].append(build(side))
med = lambda i, k: statistics.median(r[k] for r in rounds[i])
load = os.getloadavg()[0]
print(f"vorn build, {models} generated models; median of {runs} runs; load {load:.1f}")
for i, side in enumerate(sides):
    peaks = [r[3] for r in rounds[i]]
    print(f"  {side[0]}")
    print(f"    wall {med(i, 0):6.3f}s   cpu {med(i, 1):6.3f}s   minor faults {med(i, 2):8.0f}   "
          f"peak {med(i, 3):6.1f} MiB ({min(peaks):.1f} to {max(peaks):.1f})")
wall, cpu = med(1, 0) / med(0, 0), med(1, 1) / med(0, 1)
mark = "ok" if wall <= 1.15 else "MISSED"
print(f"  root / this system: wall {wall:.2f}x (target <= 1.15x: {mark}), cpu {cpu:.2f}x, "
      f"faults {med(1, 2) / med(0, 2):.2f}x, peak {med(1, 3) / med(0, 3):.2f}x")
PY
