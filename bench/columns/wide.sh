#!/usr/bin/env bash
# The wide fan-in shape: N staging models that all have the column amount
# and one model, wide, that reads every one of them, each by its table name
# (stg_00042.created_at), with the compiled SQL of each model beside. Times
#
#   - `vorn columns impact amount` (no --model: every staging model is a
#     start model, and each one's walk reaches wide) beside
#     `vorn impact stg_00000` on the same project;
#   - `vorn lineage wide --columns` (the column lineage of wide and of its N
#     upstream models, wide's N qualifiers resolved against its N refs)
#     beside `vorn lineage wide`;
#   - with --reports R, R report models that each read w.x1 as total from
#     wide: `vorn columns trace total` (no --model: every report is a start
#     model, and each one's trace reaches wide) beside `vorn columns impact
#     total` (the same start models, found the same way, whose walks reach
#     nothing) on the same project.
#
# One warm-up pass, then RUNS rounds (default 5) taking the commands in
# turn, and every binary given with --vorn in turn within a round, so that
# an old and a new binary meet the same load; medians are reported, with
# the load of the machine before and after.
#
#   bench/columns/wide.sh [--models N] [--reports R] [--runs RUNS] [--vorn PATH]...
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
models=16000
reports=0
runs=5
binaries=()
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --reports) reports="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --vorn) binaries+=("$2"); shift 2 ;;
    *) echo "usage: bench/columns/wide.sh [--models N] [--reports R] [--runs RUNS] [--vorn PATH]..." >&2
       exit 2 ;;
  esac
done
[ ${#binaries[@]} -gt 0 ] || binaries=("$repo/build/vorn")
for vorn in "${binaries[@]}"; do
  [ -x "$vorn" ] || { echo "bench/columns/wide.sh: no vorn binary at $vorn (make build)" >&2; exit 1; }
done

project="$repo/bench/out/columns_wide_$models"
[ "$reports" -eq 0 ] || project="${project}_reports_$reports"
if [ ! -f "$project/tarq_project.yml" ]; then
  python3 - "$project" "$models" "$reports" <<'PY'
import os, re, sys
project, n, reports = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
write(os.path.join(project, "tarq_project.yml"), "name: wide\n")
# Each model's template, and its compiled SQL as `tarq compile` would leave
# it: refs become the relation's name.
def model(rel, template):
    compiled = re.sub(r"\{\{ ref\('([^']+)'\) \}\}", r"analytics.\1", template)
    write(os.path.join(project, rel), template)
    write(os.path.join(project, "target", "compiled", "wide", rel), compiled)
names = [f"stg_{i:05d}" for i in range(n)]
for i, name in enumerate(names):
    model(f"models/staging/s_{i // 1000:03d}/{name}.sql",
          f"select id, amount, created_at\nfrom raw.base_{i:05d}\n")
select = [f"    {names[0]}.id", f"    {names[0]}.amount"]
select += [f"    {name}.created_at as created_at_{i:05d}" for i, name in enumerate(names)]
joins = [f"from {{{{ ref('{names[0]}') }}}}"]
joins += [f"join {{{{ ref('{name}') }}}} using (id)" for name in names[1:]]
model("models/marts/wide.sql", "select\n" + ",\n".join(select) + "\n" + "\n".join(joins) + "\n")
for i in range(reports):
    model(f"models/reports/r_{i // 1000:03d}/report_{i:05d}.sql",
          "select w.x1 as total from {{ ref('wide') }} w\n")
PY
fi

for vorn in "${binaries[@]}"; do
  # Saves the manifest that columns reads; files in the page cache.
  "$vorn" -p "$project" info >/dev/null
done
vorn="${binaries[0]}"
starts=$("$vorn" -p "$project" columns impact amount | grep -c '^Impact analysis for column' || true)
affected=$("$vorn" -p "$project" impact stg_00000 | awk -F': ' '/Total affected models/ {print $2}')

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
python3 - "$project" "$runs" "$models" "$reports" "$starts" "$affected" "$load_before" \
  "${binaries[@]}" <<'PY'
import statistics, subprocess, sys, time
project, runs, models, reports, starts, affected, load_before, *binaries = sys.argv[1:]
commands = [
    ("impact stg_00000", ["impact", "stg_00000"]),
    ("columns impact amount", ["columns", "impact", "amount"]),
    ("lineage wide", ["lineage", "wide"]),
    ("lineage wide --columns", ["lineage", "wide", "--columns"]),
]
if int(reports):
    commands += [
        ("columns impact total", ["columns", "impact", "total"]),
        ("columns trace total", ["columns", "trace", "total"]),
    ]
times = {(b, name): [] for b in binaries for name, _ in commands}
for _ in range(int(runs)):
    for name, args in commands:
        for b in binaries:
            start = time.perf_counter()
            subprocess.run([b, "-p", project, *args], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            times[(b, name)].append(time.perf_counter() - start)
with open("/proc/loadavg") as f:
    load_after = " ".join(f.read().split()[:3])
print(f"project: {models} staging models with amount, one model reading them all; "
      f"{starts} start models for columns impact, {affected} affected by impact stg_00000")
if int(reports):
    print(f"and {reports} report models reading x1 of wide as total")
print(f"median of {runs} runs; load before {load_before}, after {load_after}")
for b in binaries:
    m = {name: statistics.median(times[(b, name)]) for name, _ in commands}
    ratio_impact = m["columns impact amount"] / m["impact stg_00000"]
    ratio_lineage = m["lineage wide --columns"] / m["lineage wide"]
    print(f"\n{b}")
    print(f"  vorn impact stg_00000          {m['impact stg_00000']:8.3f}s")
    print(f"  vorn columns impact amount     {m['columns impact amount']:8.3f}s  "
          f"{ratio_impact:6.2f}x impact   (target <= 2x: {'ok' if ratio_impact <= 2 else 'MISSED'})")
    print(f"  vorn lineage wide              {m['lineage wide']:8.3f}s")
    print(f"  vorn lineage wide --columns    {m['lineage wide --columns']:8.3f}s  "
          f"{ratio_lineage:6.2f}x lineage  (target <= 10x: {'ok' if ratio_lineage <= 10 else 'MISSED'})")
    if int(reports):
        ratio_trace = m["columns trace total"] / m["columns impact total"]
        print(f"  vorn columns impact total      {m['columns impact total']:8.3f}s")
        print(f"  vorn columns trace total       {m['columns trace total']:8.3f}s  "
              f"{ratio_trace:6.2f}x impact   (target <= 2x: {'ok' if ratio_trace <= 2 else 'MISSED'})")
PY
