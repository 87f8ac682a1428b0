#!/usr/bin/env bash
# Builds and runs every test: the dev build, the same tests under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer (optimised), then clang-tidy over the library
# and the platform, and the format check. Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# As many build and test jobs as the machine has cores, unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset dev
cmake --workflow --preset asan
cmake --workflow --preset tsan
cmake --workflow --preset tidy
scripts/format.sh --check
echo "all tests passed"
