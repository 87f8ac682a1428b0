#!/usr/bin/env bash
# Installs, from Debian's packages, what one step needs and this machine lacks:
#   demo   the compiler, CMake and its generator: all that scripts/demo.sh needs;
#   test   the rest of what scripts/test.sh needs (GoogleTest, pkg-config, python3, clang with
#          clang-tidy and clang-format, valgrind, the armhf cross compiler and qemu-user);
#   bench  the benchmark peers; fuzz  clang and libFuzzer.
# The package output goes to build/setup.log; one line says what is installed, and a failure shows
# the log's last lines. Without root or sudo, one line says what to run instead.
# Usage: scripts/setup.sh demo|test|bench|fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

demo=(cmake g++ make)
case "${1:-}" in
demo) packages=("${demo[@]}") ;;
# clang and clang-tidy: the clang-tidy check builds with clang; valgrind runs the INI tests under
# memcheck; googletest holds the sources that the armhf build compiles for its target.
test)
    packages=("${demo[@]}" pkg-config libgtest-dev googletest python3 clang clang-tidy clang-format
        valgrind g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user)
    ;;
bench)
    packages=("${demo[@]}" pkg-config libbenchmark-dev libsimpleini-dev libglib2.0-dev libinih-dev
        libspdlog-dev libfmt-dev libboost-dev)
    ;;
# libclang-rt-14-dev holds libclang_rt.fuzzer and the sanitizer runtimes of clang 14.
fuzz) packages=("${demo[@]}" clang libclang-rt-14-dev) ;;
*)
    echo "usage: scripts/setup.sh demo|test|bench|fuzz" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
((${#missing[@]})) || exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    # A password is asked for here, not inside the log; a user whom sudo refuses gets the line too.
    if ! command -v sudo >/dev/null || ! sudo -v; then
        echo "setup: Debian packages are missing; as root, run: apt-get update && apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi

log="$PWD/build/setup.log"
mkdir -p build
echo "installing from Debian's packages: ${missing[*]} (output in $log)"
if ! { "${as_root[@]}" apt-get update &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; } >"$log" 2>&1; then
    echo "setup: the installation failed; the last lines of $log:" >&2
    tail -n 15 "$log" >&2
    exit 1
fi
