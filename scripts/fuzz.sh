#!/usr/bin/env bash
# Installs clang and libFuzzer from Debian's packages, builds the fuzz preset, runs every input kept
# in fuzz/corpus/<target> once (any failure fails the script), then fuzzes each target for
# FUZZ_SECONDS (default 60), in FUZZ_JOBS worker processes when given, from the kept inputs.
# What a run finds goes to build/fuzz/corpus/<target>; an input that made a target fail is written
# to build/fuzz/ and belongs in fuzz/corpus/<target> once the fault is mended.
# Usage: scripts/fuzz.sh [--replay]   (--replay only runs the kept inputs)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh fuzz
cmake --preset fuzz
cmake --build --preset fuzz
# The folders a target makes for itself go below the build, whatever a crash leaves behind.
export TMPDIR="$PWD/build/fuzz/tmp"
mkdir -p "$TMPDIR"
# Every fuzz/<target>.cpp named *_fuzz is a target, as fuzz/CMakeLists.txt builds them.
for source in fuzz/*_fuzz.cpp; do
    target=$(basename "$source" .cpp)
    fuzzer=build/fuzz/fuzz/$target
    kept=fuzz/corpus/$target
    found=build/fuzz/corpus/$target
    mkdir -p "$found"
    echo "== $target: $(find "$kept" -type f | wc -l) kept inputs"
    find "$kept" -type f -print0 | xargs -0 -r "$fuzzer" >/dev/null 2>"build/fuzz/$target.replay.log" ||
        { cat build/fuzz/$target.replay.log; exit 1; }
    if [[ "${1:-}" != --replay ]]; then
        "$fuzzer" -max_total_time="${FUZZ_SECONDS:-60}" ${FUZZ_JOBS:+-fork="$FUZZ_JOBS"} -max_len=4096 \
            -artifact_prefix=build/fuzz/ "$found" "$kept"
    fi
done
