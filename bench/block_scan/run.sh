#!/bin/sh
# Builds and runs the block-scan benchmark in an optimised build folder.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 --target block_scan_bench >/dev/null
"$build/bench/block_scan/block_scan_bench"
