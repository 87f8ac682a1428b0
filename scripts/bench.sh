#!/usr/bin/env bash
# Installs the benchmark peers from Debian's packages, builds the bench preset and runs every
# benchmark, seven repetitions of each in a random order, so that a busy neighbour slows every side
# alike; each program ends with the ratios of the medians to its peers. Arguments go to each
# benchmark after these and override them, e.g. scripts/bench.sh --benchmark_filter=Load.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
cmake --preset bench
cmake --build --preset bench
for bench in build/bench/bench/*_bench; do
    echo "== ${bench##*/}"
    "$bench" --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true "$@"
done
