#!/usr/bin/env bash
# Builds and runs every test: the dev build, the same tests under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, and the format check. Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --workflow --preset dev
cmake --workflow --preset asan
cmake --workflow --preset tsan
scripts/format.sh --check
echo "all tests passed"
