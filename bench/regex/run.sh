#!/usr/bin/env bash
# Times `vorn list --filter` with patterns of nested repetition beside the
# same command with the plain pattern ^[a-z_]*$, on a project whose model
# names run up to 200 characters (bench/regex/generate.py). Every command
# rebuilds and saves the manifest, then matches its pattern against every
# model name, so the ratio is what the nested pattern costs over the plain
# one. A backtracking matcher takes time exponential in the length of a name
# such a pattern does not match; the DFA matcher takes time linear in it. One
# warm-up pass first; then the commands run RUNS times (default 7) in turn
# and the medians of each one's wall and processor time are reported, with
# the number of models each lists, checked against the names that match
# (worked out without the patterns).
#
#   bench/regex/run.sh [--models N] [--runs RUNS] [--vorn PATH]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
models=10000
runs=7
vorn="$repo/build/vorn"
usage="usage: bench/regex/run.sh [--models N] [--runs RUNS] [--vorn PATH]"
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --vorn) vorn="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -x "$vorn" ] || { echo "bench/regex/run.sh: no vorn binary at $vorn (make build)" >&2; exit 1; }

project="$repo/bench/out/project_long_names_$models"
if [ ! -f "$project/tarq_project.yml" ]; then
  python3 "$here/generate.py" "$project" --models "$models" >/dev/null
fi
"$vorn" -p "$project" list >/dev/null

python3 - "$vorn" "$project" "$runs" "$models" <<'PY'
import os, re, statistics, subprocess, sys, time
vorn, project, runs, models = sys.argv[1:]
names = [f[:-4] for _, _, files in os.walk(os.path.join(project, "models"))
         for f in files if f.endswith(".sql")]
# What each pattern lists, by an equivalent test that does not nest.
plain = "^[a-z_]*$"
patterns = {
    plain: lambda n: re.fullmatch(r"[a-z_]*", n) is not None,
    "^([a-z_]+)*$": lambda n: re.fullmatch(r"[a-z_]*", n) is not None,
    "^(a|aa)*$": lambda n: re.fullmatch(r"a*", n) is not None,
    "^(?:[a-z0-9]+_?)*$": lambda n: re.fullmatch(r"[a-z0-9_]*", n) is not None
                                    and not n.startswith("_") and "__" not in n,
    r"^(\w+\s?)*$": lambda n: re.fullmatch(r"\w*", n) is not None,
}
# Besides the wall time, the processor time (user + system, from the
# kernel's account of each child) is reported: it is far steadier when other
# work shares the machine.
wall = {p: [] for p in patterns}
cpu = {p: [] for p in patterns}
listed = {}
with open(os.devnull, "wb") as null:
    for round in range(int(runs) + 1):  # the first round warms up
        for pattern in patterns:
            start = time.perf_counter()
            child = subprocess.Popen([vorn, "-p", project, "list", "--filter", pattern],
                                     stdout=subprocess.PIPE, stderr=null)
            out = child.stdout.read()
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            if status != 0:
                sys.exit(f"bench/regex/run.sh: list --filter {pattern} failed")
            total = re.search(rb"Total: (\d+) models", out)
            listed[pattern] = int(total.group(1))
            if round:
                wall[pattern].append(elapsed)
                cpu[pattern].append(usage.ru_utime + usage.ru_stime)
for pattern, accepts in patterns.items():
    want = sum(1 for n in names if accepts(n))
    if listed[pattern] != want:
        sys.exit(f"bench/regex/run.sh: list --filter {pattern} lists {listed[pattern]} models, "
                 f"{want} match")
lengths = sorted(len(n) for n in names)
load = os.getloadavg()[0]
print(f"project: {models} models, names of {lengths[0]} to {lengths[-1]} characters "
      f"(median {lengths[len(lengths) // 2]}); median of {runs} runs; load {load:.1f}")
med = statistics.median
base_wall, base_cpu = med(wall[plain]), med(cpu[plain])
print(f"{'vorn list --filter':41} {'wall':>8} {'ratio':>7}   {'cpu':>8} {'ratio':>7}   listed")
for pattern in patterns:
    w, c = med(wall[pattern]), med(cpu[pattern])
    ratio = w / base_wall
    note = "" if pattern == plain else ("   ok" if ratio <= 1.2 else "   MISSED") + " (target <= 1.2x)"
    print(f"  {pattern:39} {w:7.3f}s {ratio:6.3f}x   {c:7.3f}s {c / base_cpu:6.3f}x   "
          f"{listed[pattern]:6}{note}")
PY
