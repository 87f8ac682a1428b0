#!/usr/bin/env bash
# Installs clang and libFuzzer from Debian's packages, builds the fuzz preset and runs each target
# for a while (FUZZ_SECONDS, default 60) over its corpus in build/fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh fuzz
cmake --preset fuzz
cmake --build --preset fuzz
for target in ini_fuzz format_fuzz path_fuzz; do
    corpus=build/fuzz/corpus/$target
    mkdir -p "$corpus"
    echo "== $target"
    "build/fuzz/fuzz/$target" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 "$corpus"
done
