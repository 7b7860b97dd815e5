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

seconds() {  # runs "$@" with output discarded, prints the wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  python3 -c "print(f'{$end - $start:.4f}')"
}
median() { python3 -c 'import statistics, sys; print(f"{statistics.median(map(float, sys.argv[1:])):.4f}")' "$@"; }

"$vorn" -p "$project" info >/dev/null
"$vorn" -p "$project" lineage "$model" >/dev/null || {
  echo "bench/lineage/run.sh: vorn lineage $model failed" >&2; exit 1; }

info=() detailed=() json=() simple=()
for _ in $(seq "$runs"); do
  info+=("$(seconds "$vorn" -p "$project" info)")
  detailed+=("$(seconds "$vorn" -p "$project" lineage "$model")")
  json+=("$(seconds "$vorn" -p "$project" lineage "$model" --format json)")
  simple+=("$(seconds "$vorn" -p "$project" lineage "$model" --format simple)")
done

counts=$("$vorn" -p "$project" lineage "$model" --format simple | awk -F': ' '
  /Upstream models/ {u=$2} /Upstream sources/ {s=$2} /Downstream models/ {d=$2}
  END {printf "%s upstream models, %s source tables, %s downstream models", u, s, d}')

python3 - "$models" "$model" "$counts" "$(median "${info[@]}")" "$(median "${detailed[@]}")" \
  "$(median "${json[@]}")" "$(median "${simple[@]}")" <<'PY'
import sys
models, model, counts, info, detailed, json_, simple = sys.argv[1:]
info, detailed, json_, simple = map(float, (info, detailed, json_, simple))
print(f"project: {models} models; lineage of {model} ({counts}); median of the runs")
print(f"vorn info                       {info:8.3f}s")
print(f"vorn lineage                    {detailed:8.3f}s   {detailed / info:5.3f}x info   (target <= 1.1x)")
print(f"vorn lineage --format json      {json_:8.3f}s   {json_ / info:5.3f}x info")
print(f"vorn lineage --format simple    {simple:8.3f}s   {simple / info:5.3f}x info")
PY
