#!/bin/sh
# The execution driver's schedule against the ideal, on a warehouse whose
# statements all take the same time. Arguments go to bench_execution.
# Usage: bench/execution/run.sh [BUILD] [--models N] [--levels L] [--threads T] [--latency-ms MS] [--runs R]
set -eu
build=build
case "${1:-}" in --*|"") ;; *) build=$1; shift ;; esac
cmake --build "$build" -j4 --target bench_execution >/dev/null
exec "$build/bench/execution/bench_execution" "$@"
