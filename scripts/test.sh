#!/usr/bin/env bash
# Builds and runs every test: the dev build (its tests include the check of what the libraries
# export and the INI tests under valgrind's memcheck), the installed package with a consumer built against it through find_package and through
# pkg-config, the same tests under AddressSanitizer with UndefinedBehaviorSanitizer and under
# ThreadSanitizer (optimised), the unload tests in the optimised build, one short run of every
# benchmark (scripts/bench.sh --smoke), then clang-tidy over the library and the platform, the
# format check, and the fuzz targets: every kept input once and a short run of each (FUZZ_SECONDS,
# 10 here). Fails when any fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# As many build and test jobs as the machine has cores, unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset dev
scripts/check-install.sh
# The README's first command, to its end (its output and log are checked by the demo's tests),
# started from another folder, whose relative root it takes.
rm -rf build/dev/examples/ci-demo-root
(cd build/dev/examples && ../../../scripts/demo.sh --root ci-demo-root >/dev/null)
test -x build/dev/examples/ci-demo-root/Orlix/demo
cmake --workflow --preset asan
cmake --workflow --preset tsan
# unloading once more in the optimised build, whose symbols differ from the debug build's
cmake --workflow --preset release-unload
# every benchmark once, with no verdict: timings are no test
scripts/bench.sh --smoke >/dev/null
cmake --workflow --preset tidy
scripts/format.sh --check
FUZZ_SECONDS="${FUZZ_SECONDS:-10}" scripts/fuzz.sh
echo "all tests passed"
