#!/usr/bin/env bash
# `vorn columns impact` on a project where every model reads one staging
# model (default 50,000 models, each with its compiled SQL), beside
# `vorn impact` of that staging model on the same project. Both commands
# reach every model: impact rebuilds and saves the manifest and walks the
# lineage graph; columns impact loads the saved manifest and reads and
# parses the compiled SQL of every child. One warm-up pass, then RUNS rounds
# (default 5) taking the two commands in turn; medians are reported.
#
#   bench/columns/run.sh [--models N] [--runs RUNS] [--vorn PATH]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
models=50000
runs=5
vorn="$repo/build/vorn"
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --vorn) vorn="$2"; shift 2 ;;
    *) echo "usage: bench/columns/run.sh [--models N] [--runs RUNS] [--vorn PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$vorn" ] || { echo "bench/columns/run.sh: no vorn binary at $vorn (make build)" >&2; exit 1; }

project="$repo/bench/out/columns_fan_$models"
if [ ! -f "$project/tarq_project.yml" ]; then
  # One staging model and N models that all read it; the compiled SQL is
  # written beside, as `tarq compile` would leave it.
  python3 - "$project" "$models" <<'PY'
import os, sys
project, n = sys.argv[1], int(sys.argv[2])
def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
write(os.path.join(project, "tarq_project.yml"), "name: fan\n")
def model(rel, template):
    write(os.path.join(project, rel), template.replace("{ref}", "{{ ref('stg_base') }}"))
    write(os.path.join(project, "target", "compiled", "fan", rel),
          template.replace("{ref}", "analytics.stg_base"))
model("models/staging/stg_base.sql", "select id, amount, created_at\nfrom raw.base\n")
for i in range(n):
    model(f"models/marts/f_{i // 1000:03d}/m_{i:05d}.sql",
          f"select\n    b.id,\n    b.amount * {i % 97 + 1} as amount_{i},\n    b.created_at\n"
          "from {ref} as b\nwhere b.amount > 0\n")
PY
fi

# Saves the manifest that columns reads; files in the page cache.
"$vorn" -p "$project" info >/dev/null
users=$("$vorn" -p "$project" columns impact amount -m stg_base |
  awk '/downstream models use this column/ {print $1}')
affected=$("$vorn" -p "$project" impact stg_base | awk -F': ' '/Total affected models/ {print $2}')

python3 - "$vorn" "$project" "$runs" "$models" "$users" "$affected" <<'PY'
import statistics, subprocess, sys, time
vorn, project, runs, models, users, affected = sys.argv[1:]
commands = {
    "vorn impact stg_base": ["impact", "stg_base"],
    "vorn columns impact amount -m stg_base": ["columns", "impact", "amount", "-m", "stg_base"],
}
times = {name: [] for name in commands}
for _ in range(int(runs)):
    for name, args in commands.items():
        start = time.perf_counter()
        subprocess.run([vorn, "-p", project, *args], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
impact = statistics.median(times["vorn impact stg_base"])
columns = statistics.median(times["vorn columns impact amount -m stg_base"])
print(f"project: {models} models reading one staging model; median of {runs} runs")
print(f"vorn impact stg_base                    {impact:8.3f}s  ({affected} affected)")
print(f"vorn columns impact amount -m stg_base  {columns:8.3f}s  {columns / impact:5.2f}x impact"
      f"  ({users} users; target <= 1.2x)")
PY
