#!/usr/bin/env bash
# Installs the benchmark peers from Debian's packages, builds the release preset and runs every
# benchmark. Arguments go to each benchmark, e.g. scripts/bench.sh --benchmark_filter=Load.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake --preset release
cmake --build --preset release
for bench in build/release/bench/*_bench; do
    echo "== ${bench##*/}"
    "$bench" "$@"
done
