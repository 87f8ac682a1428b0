#!/usr/bin/env bash
# Builds and runs every test: the dev build (its tests include the check of what the libraries
# export and the INI tests under valgrind's memcheck), the README's install and its snippets built
# against it (scripts/check-install.sh), the demo command, the same tests under AddressSanitizer
# with UndefinedBehaviorSanitizer and under ThreadSanitizer (optimised), the unit tests built for
# 32-bit ARM and run under qemu-user, the unload tests in the optimised build, one short run of
# every benchmark (scripts/bench.sh --smoke), then clang-tidy over the library and the platform,
# the format check, the length of their functions (scripts/function-length.py), and the fuzz
# targets: every kept input once and a short run of each
# (FUZZ_SECONDS, 10 here). Fails when any fails; ends with the list of skipped tests, each with
# its reason.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test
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
# 32-bit ARM: built with Debian's cross compiler, the unit tests run under qemu-user.
cmake --workflow --preset armhf
# unloading once more in the optimised build, whose symbols differ from the debug build's
cmake --workflow --preset release-unload
# every benchmark once beside the committed baseline, with no verdict: timings are no test
scripts/bench.sh --smoke --compare bench/baseline/main.tsv >/dev/null
cmake --workflow --preset tidy
scripts/format.sh --check
scripts/function-length.py
FUZZ_SECONDS="${FUZZ_SECONDS:-10}" scripts/fuzz.sh
# The tests that GoogleTest skipped in each build's last run, with the reason each gave.
skipped_tests() {
    local build
    for build in "$@"; do
        [[ -f "build/$build/Testing/Temporary/LastTest.log" ]] || continue
        awk -v build="$build" '
            /^\[ RUN      \] / { name = $4; reason = ""; skipping = 0; next }
            skipping && /^\[  SKIPPED \] / { print name "\t" build "\t" reason; skipping = 0; next }
            skipping && /^Google Test trace:/ { skipping = 2 }
            skipping == 1 { reason = reason (reason == "" ? "" : " ") $0; next }
            name != "" && / Skipped$/ { skipping = 1 }' "build/$build/Testing/Temporary/LastTest.log"
    done | awk -F '\t' '
        !($1 in builds) { order[++n] = $1; reasons[$1] = $3 == "" ? "no reason given" : $3; builds[$1] = $2; next }
        index(", " builds[$1] ", ", ", " $2 ", ") == 0 { builds[$1] = builds[$1] ", " $2 }
        END {
            if (n == 0) print "skipped tests: none"
            else print "skipped tests:"
            for (i = 1; i <= n; ++i) print "  " order[i] " (" builds[order[i]] "): " reasons[order[i]]
        }'
}
skipped_tests dev asan tsan armhf release-unload
echo "  not run in armhf: the tests that are no GoogleTest test (scripts and programs of the build:"
echo "    the export lists, which are the x86-64 build's, the consumer, the device programs), and those"
echo "    that start another program of the build (the tools', the demo's, the product location's, a"
echo "    few of the platform's and the module's), since qemu-user cannot start an ARM program from an"
echo "    emulated one without binfmt_misc; and the INI tests under valgrind, which runs host programs"
echo "    only"
echo "all tests passed"
