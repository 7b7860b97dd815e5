#!/bin/sh
# Compiling every model of a generated project beside `vorn build` on it.
# Usage: bench/compile/run.sh [--models N] [--runs R] [build folder]
set -eu
models=10000
runs=5
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) build=$1; shift ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
vorn="$build/vorn"
bench="$build/bench/compile/bench_compile"
project="$here/../out/compile-$models"
python3 "$here/../generate.py" "$project" --models "$models" >/dev/null
"$vorn" -p "$project" build >/dev/null  # warms the page cache, leaves the manifest

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

build_times=""
i=0
while [ $i -lt "$runs" ]; do
  s=$(date +%s.%N)
  "$vorn" -p "$project" build >/dev/null
  e=$(date +%s.%N)
  build_times="$build_times $(echo "$e - $s" | bc)"
  i=$((i + 1))
done
build_median=$(for t in $build_times; do echo "$t"; done | median)

# The compile figures come from fresh processes, one round each, so that
# each pays what a run pays: patterns, first use of the pool.
compile_times=""
per_model_times=""
i=0
while [ $i -lt "$runs" ]; do
  line=$("$bench" "$project" --rounds 1)
  compile_times="$compile_times $(echo "$line" | sed 's/.*compile median \([0-9.]*\) s.*/\1/')"
  line=$("$bench" "$project" --rounds 1 --per-model)
  per_model_times="$per_model_times $(echo "$line" | sed 's/.*compile median \([0-9.]*\) s.*/\1/')"
  i=$((i + 1))
done
echo "$line" | sed 's/  compile.*//'
compile_median=$(for t in $compile_times; do echo "$t"; done | median)
per_model_median=$(for t in $per_model_times; do echo "$t"; done | median)
printf 'vorn build                      %.4f s\n' "$build_median"
printf 'compile all (patterns per run)  %.4f s  %.3fx build\n' "$compile_median" \
  "$(echo "$compile_median / $build_median" | bc -l)"
printf 'compile all (patterns per model) %.4f s  %.3fx build\n' "$per_model_median" \
  "$(echo "$per_model_median / $build_median" | bc -l)"
