#!/bin/sh
# Saves a 10,000-model manifest, then loads it and walks it bare, each step
# in a fresh process, three rounds. Usage: run.sh [build folder]
set -eu
build=${1:-build}
bin="$build/bench/manifest_io/bench_manifest_io"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for round in 1 2 3; do
  echo "round $round"
  "$bin" save "$dir"
  "$bin" load "$dir"
  "$bin" walk "$dir"
done
