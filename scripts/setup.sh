#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need and this machine lacks.
# Usage: scripts/setup.sh [bench|fuzz]   (bench adds the benchmark peers, fuzz clang and libFuzzer)
set -euo pipefail

# clang and clang-tidy: the clang-tidy check of scripts/test.sh builds with clang; valgrind runs
# the INI tests under memcheck.
packages=(cmake g++ make pkg-config libgtest-dev googletest clang-format python3 clang clang-tidy valgrind)
if [[ "${1:-}" == bench ]]; then
    packages+=(libbenchmark-dev libsimpleini-dev libglib2.0-dev libinih-dev libspdlog-dev libfmt-dev libboost-dev)
fi
if [[ "${1:-}" == fuzz ]]; then
    # libclang-rt-14-dev holds libclang_rt.fuzzer and the sanitizer runtimes of clang 14.
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
