#!/bin/sh
# Times the decoding of a generated 53 MB answer of 500,000 rows beside a bare
# walk of the same text, each step in a fresh process, ROUNDS rounds (default
# 7), and prints the medians and the ratio. Usage: run.sh [build folder] [rounds]
set -eu
build=${1:-build}
rounds=${2:-7}
bin="$build/bench/connector/bench_connector_response"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$rounds"); do
  for step in walk decode copy; do "$bin" "$step" >>"$out"; done
done
python3 - "$out" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    f = line.split()
    times.setdefault(f[0], []).append(float(f[5]))
walk = statistics.median(times["walk"])
for step in ("walk", "decode", "copy"):
    t = statistics.median(times[step])
    note = "   (target <= 2x)" if step == "decode" else ""
    print(f"{step:7} {t:8.4f} s  {t / walk:5.2f}x walk{note}")
PY
