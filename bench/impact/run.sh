#!/usr/bin/env bash
# The impact analysis alone on a 5,000-model chain and a 20,000-model random
# graph (bench_impact), then `vorn impact` on a staging model and
# `vorn tests coverage` of a generated project beside `vorn info` on the same
# project: all three rebuild and save the manifest, so the ratios show
# what the analysis and the report add. One warm-up pass, then RUNS rounds
# (default 5) taking the three commands in turn; medians are reported.
#
#   bench/impact/run.sh [--models N] [--runs RUNS] [--build DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$(dirname "$here")")"
models=10000
runs=5
build="$repo/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "usage: bench/impact/run.sh [--models N] [--runs RUNS] [--build DIR]" >&2; exit 2 ;;
  esac
done
vorn="$build/vorn"
bench="$build/bench/impact/bench_impact"
for f in "$vorn" "$bench"; do
  [ -x "$f" ] || { echo "run.sh: $f is missing (make build)" >&2; exit 1; }
done

"$bench" chain 5000
"$bench" random 20000

project="$repo/bench/out/project_$models"
if [ ! -f "$project/tarq_project.yml" ]; then
  python3 "$repo/bench/generate.py" "$project" --models "$models" >/dev/null
fi
"$vorn" -p "$project" info >/dev/null  # writes the manifest; files in the page cache
# The staging model with the largest blast radius.
model=$(python3 - "$project/target/vorn_manifest.json" <<'PY'
import collections, json, sys
m = json.load(open(sys.argv[1]))
children = collections.defaultdict(set)
for e in m["lineage"]["edges"]:
    children[e["from"]].add(e["to"])
def below(name):
    start = f"model.{m['project_name']}.{name}"
    seen, queue = {start}, [start]
    for x in queue:
        for c in children.get(x, ()):
            if c not in seen:
                seen.add(c)
                queue.append(c)
    return len(seen)
print(max((n for n in m["models"] if n.startswith("stg_")), key=lambda n: (below(n), n)))
PY
)

seconds() {  # runs "$@" with output discarded, prints the wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.3f}')"
}
median() { python3 -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.argv[1:])):.3f}")' "$@"; }

affected=$("$vorn" -p "$project" impact "$model" | awk -F': ' '/Total affected models/ {print $2}')

info_times=() impact_times=() coverage_times=()
for _ in $(seq "$runs"); do
  info_times+=("$(seconds "$vorn" -p "$project" info)")
  impact_times+=("$(seconds "$vorn" -p "$project" impact "$model")")
  coverage_times+=("$(seconds "$vorn" -p "$project" tests coverage)")
done
t_info=$(median "${info_times[@]}")
t_impact=$(median "${impact_times[@]}")
t_coverage=$(median "${coverage_times[@]}")

python3 - "$models" "$model" "$affected" "$t_info" "$t_impact" "$t_coverage" <<'PY'
import sys
models, model, affected, t_info, t_impact, t_coverage = sys.argv[1:]
t_info, t_impact, t_coverage = float(t_info), float(t_impact), float(t_coverage)
print(f"project: {models} models; median of the runs")
print(f"vorn info                 {t_info:7.3f}s")
print(f"vorn impact {model:<13} {t_impact:7.3f}s  {t_impact / t_info:5.2f}x info  ({affected} affected; target <= 1.2x)")
print(f"vorn tests coverage       {t_coverage:7.3f}s  {t_coverage / t_info:5.2f}x info  (target <= 1.2x)")
PY
