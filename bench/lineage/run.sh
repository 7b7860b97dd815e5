#!/usr/bin/env bash
# Times `vorn lineage` of a model in the middle of a generated project (both
# directions) beside `vorn info` on the same project. Both rebuild and
# save the manifest and read it back; lineage then traces the model and
# prints its report, so the ratio is what the trace and the report add.
# One warm-up pass first; then the commands run RUNS times (default 7) in
# turn and the median of each is reported.
#
#   bench/lineage/run.sh [--models N] [--runs RUNS] [--model NAME] [--vorn PATH]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
models=10000
runs=7
model=""
vorn="$repo/build/vorn"
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --model) model="$2"; shift 2 ;;
    --vorn) vorn="$2"; shift 2 ;;
    *) echo "usage: bench/lineage/run.sh [--models N] [--runs RUNS] [--model NAME] [--vorn PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$vorn" ] || { echo "bench/lineage/run.sh: no vorn binary at $vorn (make build)" >&2; exit 1; }

project="$repo/bench/out/project_$models"
if [ ! -f "$project/tarq_project.yml" ]; then
  python3 "$repo/bench/generate.py" "$project" --models "$models" >/dev/null
fi
# A model in the middle: of the intermediate layer, the one whose lineage
# reaches furthest in both directions (read from the refs of the files).
if [ -z "$model" ]; then
  model=$(python3 - "$project/models" <<'PY'
import collections, os, re, sys
parents, children, names = collections.defaultdict(set), collections.defaultdict(set), []
for folder, _, files in os.walk(sys.argv[1]):
    for f in files:
        if f.endswith(".sql"):
            name = f[:-4]
            names.append(name)
            with open(os.path.join(folder, f), encoding="utf-8") as sql:
                for ref in re.findall(r"ref\('([^']+)'\)", sql.read()):
                    parents[name].add(ref)
                    children[ref].add(name)
def reach(start, graph):
    seen, todo = set(), [start]
    while todo:
        for nxt in graph[todo.pop()] - seen:
            seen.add(nxt)
            todo.append(nxt)
    return len(seen)
def score(name):
    up, down = reach(name, parents), reach(name, children)
    return (min(up, down), up + down, name)
print(max((score(n) for n in names if n.startswith("int_")), default=(0, 0, names[0]))[2])
PY
)
fi

"$vorn" -p "$project" info >/dev/null
"$vorn" -p "$project" lineage "$model" >/dev/null || {
  echo "bench/lineage/run.sh: vorn lineage $model failed" >&2; exit 1; }

counts=$("$vorn" -p "$project" lineage "$model" --format simple | awk -F': ' '
  /Upstream models/ {u=$2} /Upstream sources/ {s=$2} /Downstream models/ {d=$2}
  END {printf "%s upstream models, %s source tables, %s downstream models", u, s, d}')

# The commands run in turns, so a busy machine slows them alike. Besides the
# wall time, the processor time (user + system, from the kernel's account of
# each child) is reported: it is far steadier when other work shares the
# machine.
python3 - "$vorn" "$project" "$model" "$runs" "$models" "$counts" <<'PY'
import os, statistics, subprocess, sys, time
vorn, project, model, runs, models, counts = sys.argv[1:]
commands = {
    "vorn info": ["info"],
    "vorn lineage": ["lineage", model],
    "vorn lineage --format json": ["lineage", model, "--format", "json"],
    "vorn lineage --format simple": ["lineage", model, "--format", "simple"],
}
wall = {k: [] for k in commands}
cpu = {k: [] for k in commands}
with open(os.devnull, "wb") as null:
    for _ in range(int(runs)):
        for label, args in commands.items():
            start = time.perf_counter()
            child = subprocess.Popen([vorn, "-p", project, *args], stdout=null, stderr=null)
            _, status, usage = os.wait4(child.pid, 0)
            wall[label].append(time.perf_counter() - start)
            cpu[label].append(usage.ru_utime + usage.ru_stime)
            if status != 0:
                sys.exit(f"bench/lineage/run.sh: {label} failed")
med = lambda xs: statistics.median(xs)
base_wall, base_cpu = med(wall["vorn info"]), med(cpu["vorn info"])
print(f"project: {models} models; lineage of {model} ({counts}); median of {runs} runs")
print(f"{'':30} {'wall':>8} {'ratio':>7}   {'cpu':>8} {'ratio':>7}")
for label in commands:
    w, c = med(wall[label]), med(cpu[label])
    note = "   (target <= 1.1x)" if label == "vorn lineage" else ""
    print(f"{label:30} {w:7.3f}s {w / base_wall:6.3f}x   {c:7.3f}s {c / base_cpu:6.3f}x{note}")
PY
